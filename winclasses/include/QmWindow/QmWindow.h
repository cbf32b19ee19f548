// The QmWindow window class library (Win32 only).
#pragma once

#include "QmWindow/PWBars.h"
#include "QmWindow/PWControls.h"
#include "QmWindow/PWDialog.h"
#include "QmWindow/PWListView.h"
#include "QmWindow/PWMainWindow.h"
#include "QmWindow/PWMenu.h"
#include "QmWindow/PWObject.h"
#include "QmWindow/PWRadio.h"
#include "QmWindow/PWSplitter.h"
#include "QmWindow/PWThread.h"
#include "QmWindow/PWTreeView.h"
