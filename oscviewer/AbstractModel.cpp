/*
 * Finds the lowest and highest values in part of a series, and registers views, pointing each one
 * back at this model.
 */
#include "AbstractModel.h"

#include "AbstractView.h"

AbstractModel::~AbstractModel() = default;

// Both ends are included. If the range is empty or holds only NO_VALUE, the result is false and
// low and high keep the caller's values.
bool AbstractModel::valueRange(int series, int first, int last, int& low, int& high) const {
    bool found = false;
    // An int counter would overflow when last is INT_MAX; the wider one passes it and ends the
    // loop.
    for (long long i = first; i <= last; ++i) {
        const int v = value(series, static_cast<int>(i));
        if (v == NO_VALUE)
            continue;
        if (!found || v < low)
            low = v;
        if (!found || v > high)
            high = v;
        found = true;
    }
    return found;
}

void AbstractModel::addView(AbstractView* view) {
    if (!view)
        return;
    views.push_back(view);
    view->setModel(this);
}
