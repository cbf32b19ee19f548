// The one record of mode, paths, chosen board, line and run options that the modes fill and the run steps
// and the trace capture read.
#pragma once

#include "QmLib/QmSync.h"

#include <atomic>
#include <cstdint>

class CVesmonDevice;
class CTraceCapture; // the trace capture handler (TraceCapture.h)

// What a run records (`flags`).
constexpr std::uint32_t FLAG_OSC = 0x01;        // /O
constexpr std::uint32_t FLAG_MONITOR = 0x02;    // /M
constexpr std::uint32_t FLAG_STREAM_RAW = 0x04; // /SR
constexpr std::uint32_t FLAG_STREAM_PCK = 0x08; // /SP (refused by the validation)
constexpr std::uint32_t FLAG_B1 = 0x10;         // /B1
constexpr std::uint32_t FLAG_B2 = 0x20;         // /B2
constexpr std::uint32_t FLAG_D = 0x40;          // /D

constexpr std::uint32_t NO_BOARD_HANDLE = 0xFFFFFFFFu;
constexpr std::uint32_t DEFAULT_RUN_SECONDS = 259200; // three days
constexpr int SETTINGS_PATH_LENGTH = 500;

struct SessionSettings {
    std::uint32_t dwBoardHandle = NO_BOARD_HANDLE;
    std::uint32_t dwDeviceNumber = 0;
    std::uint32_t dwLine = 0;
    std::uint32_t dwStartTick = 0;
    std::uint32_t dwElapsed = 0;
    std::uint32_t dwRunTime = 0; // seconds
    std::uint32_t dwFlags = 0;
    std::uint8_t bLDAC = 0;
    std::uint8_t bHDAC = 255;
    std::uint8_t bGAIN = 3;
    std::uint8_t bTLPH = 0;
    std::uint8_t bLogLevel = 0;
    // Owned. Taken with an atomic exchange by whoever tears them down (the mode's ending or the console
    // control handler), so each is deleted once and never while the other thread still uses it.
    std::atomic<CVesmonDevice*> lpDevice{nullptr};
    std::atomic<CTraceCapture*> lpTraceCapture{nullptr};
    // Held by the main thread around every call into the two objects and by the console control handler
    // while it deletes them: the handler never deletes an object the main thread is inside. Re-entrant.
    CCriticalSection csObjects;
    // Set by the device's threads when the driver has gone away; the key loop then ends the run.
    std::atomic<bool> blDeviceLost{false};
    // Set when the trace capture, as it was deleted, had stopped recording before its end.
    std::atomic<bool> blTraceStoppedEarly{false};
    // Set when a run's dispatch thread did not end in time at the run's stop and left data it had read.
    std::atomic<bool> blDispatchLeftData{false};
    char szScriptPath[SETTINGS_PATH_LENGTH] = {};
    wchar_t szFirmwarePath[SETTINGS_PATH_LENGTH] = {};
    wchar_t szLineSetupPath[SETTINGS_PATH_LENGTH] = {};
};

extern SessionSettings g_Settings;
