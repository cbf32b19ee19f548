// The QmWindow window class library (Win32 only).
#pragma once

#include "QmWindow/PWBars.h"
#include "QmWindow/PWDialog.h"
#include "QmWindow/PWMainWindow.h"
#include "QmWindow/PWMenu.h"
#include "QmWindow/PWObject.h"
#include "QmWindow/PWRadio.h"
#include "QmWindow/PWThread.h"
