// Resource and item ids shared by the test programs and their resource scripts.
#pragma once

// Plain macros give C++ code and resource scripts the same numbers; a resource compiler does not
// understand enums or constants.
#define IDS_MAIN_CAPTION 1
#define IDS_DIALOG_CAPTION 2
#define IDS_POPUP_ONE 10
#define IDS_POPUP_THREE 12
#define IDS_POPUP_MISSING 11
#define IDS_TIP_ONE 20
#define IDS_COL_NAME 30
#define IDS_COL_VALUE 31
#define IDS_COL_THIRD 32
#define IDS_SETUP_TITLE 33
#define IDS_ROW_CAPTION 34
#define IDS_ROW_CHECK 35

#define IDI_BIG 100
#define IDI_SMALL 101

#define IDM_MAIN 300
#define IDM_OPEN 301
#define IDM_TOGGLE 302

#define IDA_MAIN 400
#define IDC_ACCEL_F5 401

#define IDD_TEST 500
// Equals the system's IDABORT, unlike the 5xx ids around it.
#define IDC_BUTTON3 3
// The three radio ids stay consecutive so that a range call such as CheckRadioButton can span 511
// to 513.
#define IDC_RADIO1 511
#define IDC_RADIO2 512
#define IDC_RADIO3 513
#define IDC_CHECK 514
#define IDC_PROGRESS 515
#define IDC_EDIT 516
#define IDC_SPIN 517
#define IDC_TRACK 518
#define IDC_LABEL 519

#define IDD_LISTS 550
#define IDC_LIST 551
#define IDC_SETUP 552
#define IDC_TREE 553
#define IDC_COMBO 554
#define IDC_DATE 555
#define IDC_INFO 556

#define IDB_TOOLBAR 600
#define IDB_SMALL_A 601
#define IDB_SMALL_B 602
#define IDC_TOOLBAR 700
// WM_COMMAND carries ids in a 16-bit word, so those reaching one window must differ.
#define IDC_TB_ONE 701
#define IDC_TB_TWO 702
#define IDC_STATUS 710
