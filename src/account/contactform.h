#pragma once

#include "framedwidget.h"

namespace Ui {
class ContactForm;
}

// Whom to contact: the sales contact's e-mail and two messenger contacts with their codes.
class ContactForm : public vorn::FramedWidget
{
    Q_OBJECT

public:
    explicit ContactForm(QWidget *parent = nullptr);
    ~ContactForm() override;

private:
    Ui::ContactForm *ui;
};
