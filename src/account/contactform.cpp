#include "contactform.h"

#include "constants.h"
#include "kavrelo_config.h"
#include "ui_contactform.h"

ContactForm::ContactForm(QWidget *parent)
    : vorn::FramedWidget(parent)
    , ui(new Ui::ContactForm)
{
    ui->setupUi(this);
    vorn::setFormTitle(this, ui->customTitleBar, titleContact);

    fillContactLabels({ui->salesNameLabel, ui->salesMailLabel, ui->contact1NameLabel,
                       ui->contact1AccountLabel, ui->contact2NameLabel, ui->contact2AccountLabel});
    // Fonts with taller lines than the design font must not squeeze the cards.
    resize(size().expandedTo(minimumSizeHint()));
}

void ContactForm::fillContactLabels(const ContactLabels &labels)
{
    // The contact data come with the deployment; the address is escaped before it goes into
    // the rich-text line.
    const QString email = QStringLiteral(KAVRELO_SUPPORT_EMAIL).toHtmlEscaped();
    labels.salesName->setText(QStringLiteral(KAVRELO_CONTACT_SALES_NAME));
    labels.salesMail->setText(
        QStringLiteral("负责销售、业务咨询 <a href=\"mailto:%1\"><span style=\"text-decoration: "
                       "underline; color:#f6421d;\">%1</span></a>")
            .arg(email));
    labels.contact1Name->setText(QStringLiteral(KAVRELO_CONTACT_MESSENGER_1_NAME));
    labels.contact1Account->setText(QStringLiteral("微信号：") +
                                    QStringLiteral(KAVRELO_SUPPORT_MESSENGER));
    labels.contact2Name->setText(QStringLiteral(KAVRELO_CONTACT_MESSENGER_2_NAME));
    labels.contact2Account->setText(QStringLiteral("微信号：") +
                                    QStringLiteral(KAVRELO_CONTACT_MESSENGER_2_ACCOUNT));
}

ContactForm::~ContactForm()
{
    delete ui;
}
