#pragma once

#include "AbstractModel.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

// Samples of an oscillogram or WAV file: 16-bit signed little-endian words after a 64-byte header that is
// skipped unread. Series 0 is the high threshold, 1 the low threshold, 2 the signal through the ADC window.
class OscillogramModel : public AbstractModel {
public:
    OscillogramModel();
    ~OscillogramModel() override;

    int value(int series, int index) const override;
    bool valueRange(int series, int first, int last, int& low, int& high) const override;
    virtual void addView(AbstractView* view); // also gives the view one curve per series

    void notifyViews();
    void setThresholdHigh(int value);
    void setThresholdLow(int value);
    void setAdcWindow(int low, int high);
    void clear();
    // 8-bit path. A file that cannot be read leaves the model as it was: then what went wrong, in words to
    // follow the file's name ("cannot be opened: " and the system's reason, ...); empty on success.
    QString load(const char* path);

private:
    int mapSample(int v) const;
    void buildSummary();

    // Minimum and maximum of a block of samples; each summary level covers blocks of summaryFanout entries
    // of the level below, so any index range is answered from a few dozen entries.
    struct Extent {
        std::int16_t low;
        std::int16_t high;
    };
    static constexpr int summaryFanout = 16;

    std::unique_ptr<std::int32_t[]> samples;
    int sampleCount = 0;
    int adcLow = 0;
    int adcHigh = 255;
    int thresholdLow = 0;
    int thresholdHigh = 0;
    std::vector<std::vector<Extent>> summary;

    friend struct OscViewerProbe;
};
