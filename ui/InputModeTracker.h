#pragma once

#include <QEvent>
#include <QObject>

namespace morvanta {

// InputMode: whether the user works the program with the keyboard or the pointer now. The
// focus ring (FocusRing) shows only in keyboard mode. A key press enters it; a mouse, touch
// or pen press anywhere leaves it, on a blank part of a page too, where the press moves no
// focus and a ring from an earlier Tab would otherwise stay.
class InputModeTracker final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool keyboard READ keyboard NOTIFY keyboardChanged)

public:
    // Watches every event of the application from now until it is destroyed.
    explicit InputModeTracker(QObject* parent = nullptr);

    [[nodiscard]] bool keyboard() const noexcept { return keyboard_; }

signals:
    void keyboardChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Until the first press, a focus given from the keyboard shows.
    bool keyboard_ = true;
};

}  // namespace morvanta
