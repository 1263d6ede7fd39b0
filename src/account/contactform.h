#pragma once

#include "framedwidget.h"

class QLabel;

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

    // The labels that show the deployment's contact data, here and on the main window's page.
    struct ContactLabels
    {
        QLabel *salesName;
        QLabel *salesMail;
        QLabel *contact1Name;
        QLabel *contact1Account;
        QLabel *contact2Name;
        QLabel *contact2Account;
    };
    static void fillContactLabels(const ContactLabels &labels);

private:
    Ui::ContactForm *ui;
};
