#pragma once

#include <QWidget>

#include <string>

class CustomTitleBar;

namespace vorn {

// The margin of the shadow border around a normal window; a maximised one has none.
constexpr int frameMargin = 12;

// Makes a top-level form frameless (exactly the frameless hint) with a translucent background.
void makeFramelessWindow(QWidget *window);

// The shared frame painting, called from a paint handler: the top-level layout (a main window's:
// its central widget's) gets the margin, ":/images/bg.png" is drawn as a border picture around it
// and the panel inside is filled white.
void paintWindowFrame(QWidget *window);

// The same text as the title bar's title and as the window title.
void setFormTitle(QWidget *form, CustomTitleBar *titleBar, const std::string &utf8Title);

// The rules every framed form's style sheet starts with, below the form's own. A button with the
// dynamic property "secondary" set is drawn white with a red outline.
extern const char *const sharedFormStyle;

// Draws a text field that a write made read-only pale, or (not locked) as before.
void markLockedLook(QWidget *field, bool locked);

// A form that stands in the shared frame: derive from it instead of QWidget. It refuses a close
// while a write of its is out.
class FramedWidget : public QWidget
{
    Q_OBJECT

public:
    explicit FramedWidget(QWidget *parent = nullptr);

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
};

} // namespace vorn
