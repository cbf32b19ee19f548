#include "OscillogramModel.h"

#include "AbstractView.h"

#include "QmLib/QmWavFile.h"

#include <QFile>

#include <algorithm>
#include <climits>
#include <new>

namespace {

// The header of the capture files, skipped without being read.
constexpr qint64 headerSize = sizeof(TWavHeader);

} // namespace

OscillogramModel::OscillogramModel() = default;

OscillogramModel::~OscillogramModel() = default;

int OscillogramModel::mapSample(int v) const {
    if (v < adcLow)
        return 0;
    if (v > adcHigh)
        return 255;
    if (adcHigh == adcLow)
        return 255; // a closed window: everything at or above it is full scale
    // 64-bit, so that no window the setter accepts can overflow the product.
    return static_cast<int>((static_cast<long long>(v) - adcLow) * 255 /
                            (static_cast<long long>(adcHigh) - adcLow));
}

int OscillogramModel::value(int series, int index) const {
    switch (series) {
    case 0:
        return thresholdHigh;
    case 1:
        return thresholdLow;
    case 2:
        if (index < 0 || index >= sampleCount)
            return NO_VALUE;
        return mapSample(samples[static_cast<std::size_t>(index)]);
    default:
        return NO_VALUE;
    }
}

bool OscillogramModel::valueRange(int series, int first, int last, int& low, int& high) const {
    if (first > last)
        return false;
    if (series == 0 || series == 1) {
        low = high = value(series, first);
        return true;
    }
    if (series != 2)
        return false;
    long long lo = std::max(first, 0);
    long long hi = std::min<long long>(last, static_cast<long long>(sampleCount) - 1) + 1; // exclusive
    if (lo >= hi)
        return false;

    int rawLow = INT_MAX;
    int rawHigh = INT_MIN;
    auto take = [&](int lowValue, int highValue) {
        rawLow = std::min(rawLow, lowValue);
        rawHigh = std::max(rawHigh, highValue);
    };
    for (std::size_t level = 0; lo < hi; ++level) {
        auto at = [&](long long i) {
            if (level == 0) {
                const int v = samples[static_cast<std::size_t>(i)];
                take(v, v);
            } else {
                const Extent& e = summary[level - 1][static_cast<std::size_t>(i)];
                take(e.low, e.high);
            }
        };
        if (level == summary.size()) {
            for (long long i = lo; i < hi; ++i)
                at(i);
            break;
        }
        while (lo < hi && lo % summaryFanout != 0)
            at(lo++);
        while (lo < hi && hi % summaryFanout != 0)
            at(--hi);
        lo /= summaryFanout;
        hi /= summaryFanout;
    }
    // The mapping never decreases, so the ends of the raw extent give the ends of the mapped one.
    low = mapSample(rawLow);
    high = mapSample(rawHigh);
    return true;
}

void OscillogramModel::addView(AbstractView* view) {
    if (!view)
        return;
    AbstractModel::addView(view);
    for (int i = 0; i < 3; ++i)
        view->addCurve();
}

void OscillogramModel::notifyViews() {
    // A view may not attach itself while being refreshed, but index anyway so a growing list stays valid.
    for (std::size_t i = 0; i < views.size(); ++i)
        views[i]->refresh();
}

void OscillogramModel::setThresholdHigh(int v) {
    thresholdHigh = v;
    notifyViews();
}

void OscillogramModel::setThresholdLow(int v) {
    thresholdLow = v;
    notifyViews();
}

void OscillogramModel::setAdcWindow(int low, int high) {
    adcLow = low;
    adcHigh = high;
    notifyViews();
}

void OscillogramModel::clear() {
    samples.reset();
    sampleCount = 0;
    summary.clear();
}

QString OscillogramModel::load(const char* path) {
    if (!path)
        return QStringLiteral("cannot be opened: no file is named");
    QFile file(QFile::decodeName(path));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("cannot be opened: ") + file.errorString();
    const qint64 size = file.size();
    const qint64 words = size > headerSize ? (size - headerSize) / 2 : 0;
    // One sample per int: a file beyond what an int counts is not shown rather than shown in part.
    if (words > INT_MAX)
        return QStringLiteral("is too large to show");
    const int count = static_cast<int>(words);
    std::unique_ptr<std::int32_t[]> data;
    if (count > 0) {
        data.reset(new (std::nothrow) std::int32_t[static_cast<std::size_t>(count)]);
        if (!data)
            return QStringLiteral("cannot be shown: not enough memory");
    }
    // Read in pieces straight into the samples, so a large file needs no second copy of itself.
    int filled = 0;
    if (count > 0 && file.seek(headerSize)) {
        constexpr int chunkWords = 32768;
        std::unique_ptr<unsigned char[]> chunk(new (std::nothrow) unsigned char[chunkWords * 2]);
        if (!chunk)
            return QStringLiteral("cannot be shown: not enough memory");
        while (filled < count) {
            const int want = std::min(chunkWords, count - filled);
            const qint64 got = file.read(reinterpret_cast<char*>(chunk.get()), static_cast<qint64>(want) * 2);
            if (got <= 0)
                break;
            const int whole = static_cast<int>(got / 2);
            for (int i = 0; i < whole; ++i) {
                const auto word = static_cast<std::uint16_t>(chunk[2 * i] | (chunk[2 * i + 1] << 8));
                data[static_cast<std::size_t>(filled + i)] = static_cast<std::int16_t>(word);
            }
            filled += whole;
            if (got % 2 != 0) {
                // Keep the odd byte as the low half of the next word, as one whole read would.
                const unsigned char lowByte = chunk[got - 1];
                // A high half the file does not deliver counts as zero.
                char highByte = 0;
                const bool complete = file.read(&highByte, 1) == 1;
                data[static_cast<std::size_t>(filled++)] = static_cast<std::int16_t>(
                    static_cast<std::uint16_t>(lowByte | (static_cast<unsigned char>(highByte) << 8)));
                if (!complete)
                    break;
            }
        }
    }
    // What the file did not deliver counts as zero samples.
    for (int i = filled; i < count; ++i)
        data[static_cast<std::size_t>(i)] = 0;

    samples = std::move(data);
    sampleCount = count;
    buildSummary();
    return QString();
}

void OscillogramModel::buildSummary() {
    summary.clear();
    long long below = sampleCount;
    while (below > summaryFanout) {
        const std::size_t n = static_cast<std::size_t>((below + summaryFanout - 1) / summaryFanout);
        std::vector<Extent> level;
        try {
            level.resize(n);
        } catch (const std::bad_alloc&) {
            return; // valueRange then walks the deepest level it has
        }
        const std::vector<Extent>* lower = summary.empty() ? nullptr : &summary.back();
        for (std::size_t j = 0; j < n; ++j) {
            const long long begin = static_cast<long long>(j) * summaryFanout;
            const long long end = std::min(begin + summaryFanout, below);
            Extent e{INT16_MAX, INT16_MIN};
            for (long long i = begin; i < end; ++i) {
                std::int16_t lo16;
                std::int16_t hi16;
                if (lower) {
                    lo16 = (*lower)[static_cast<std::size_t>(i)].low;
                    hi16 = (*lower)[static_cast<std::size_t>(i)].high;
                } else {
                    lo16 = hi16 = static_cast<std::int16_t>(samples[static_cast<std::size_t>(i)]);
                }
                e.low = std::min(e.low, lo16);
                e.high = std::max(e.high, hi16);
            }
            level[j] = e;
        }
        summary.push_back(std::move(level));
        below = static_cast<long long>(n);
    }
}
