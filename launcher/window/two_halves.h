#pragma once
// Two widgets side by side when the width allows both, else one above the other: the Controls
// tab's two halves of the key table, which side by side need more width than a small window
// (or a large interface scale) gives.

#include <QWidget>

class QBoxLayout;

class TwoHalves : public QWidget {
public:
    TwoHalves(QWidget* first, QWidget* second, int gap);
    // As narrow as the wider half: the halves stack rather than push the page sideways.
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    bool FitsSideBySide(int width) const;

    QBoxLayout* layout;
    QWidget* first;
    QWidget* second;
    int gap;
};
