#pragma once

#include <vector>

class AbstractView;

// What value() answers where a series has nothing at an index; views skip such points.
inline constexpr int NO_VALUE = static_cast<int>(0xDEADBEAFu);

class AbstractModel {
public:
    AbstractModel() = default;
    AbstractModel(const AbstractModel&) = delete;
    AbstractModel& operator=(const AbstractModel&) = delete;
    virtual ~AbstractModel();

    virtual int value(int series, int index) const = 0;

    // Smallest and largest value of a series over the indexes first..last (inclusive), NO_VALUE skipped;
    // false when none of them has a value. Views use it to draw a wide range one pixel column at a time.
    // This default asks value() for every index; a model that can answer faster overrides it.
    virtual bool valueRange(int series, int first, int last, int& low, int& high) const;

    void addView(AbstractView* view);

protected:
    std::vector<AbstractView*> views; // not owned, in order of attachment

    friend struct OscViewerProbe;
};
