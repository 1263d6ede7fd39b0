#include "contactform.h"

#include "constants.h"
#include "kavrelo_config.h"
#include "ui_contactform.h"

ContactForm::ContactForm(QWidget *parent)
    : vorn::FramedWidget(parent)
    , ui(new Ui::ContactForm)
{
    ui->setupUi(this);
    const QString title = QString::fromStdString(titleContact);
    ui->customTitleBar->setTitle(title);
    setWindowTitle(title);

    // The contact data come with the deployment; the address is escaped before it goes into
    // the rich-text line.
    const QString email = QStringLiteral(KAVRELO_SUPPORT_EMAIL).toHtmlEscaped();
    ui->salesNameLabel->setText(QStringLiteral(KAVRELO_CONTACT_SALES_NAME));
    ui->salesMailLabel->setText(
        QStringLiteral("负责销售、业务咨询 <a href=\"mailto:%1\" style=\"color:#f6421d; "
                       "text-decoration:underline;\">%1</a>")
            .arg(email));
    ui->contact1NameLabel->setText(QStringLiteral(KAVRELO_CONTACT_MESSENGER_1_NAME));
    ui->contact1AccountLabel->setText(QStringLiteral("微信号：") +
                                      QStringLiteral(KAVRELO_SUPPORT_MESSENGER));
    ui->contact2NameLabel->setText(QStringLiteral(KAVRELO_CONTACT_MESSENGER_2_NAME));
    ui->contact2AccountLabel->setText(QStringLiteral("微信号：") +
                                      QStringLiteral(KAVRELO_CONTACT_MESSENGER_2_ACCOUNT));
    // Fonts with taller lines than the design font must not squeeze the cards.
    resize(size().expandedTo(minimumSizeHint()));
}

ContactForm::~ContactForm()
{
    delete ui;
}
