#pragma once

class AbstractModel;

class AbstractView {
public:
    AbstractView() = default;
    AbstractView(const AbstractView&) = delete;
    AbstractView& operator=(const AbstractView&) = delete;
    virtual ~AbstractView() = default;

    virtual void addCurve() = 0;
    virtual void refresh() = 0;

    // A view keeps the first model it is given.
    void setModel(AbstractModel* newModel) {
        if (!model)
            model = newModel;
    }

protected:
    AbstractModel* model = nullptr; // not owned

    friend class AbstractModel;
    friend struct OscViewerProbe;
};
