// Shows the import window as a user meets it (a workbook chosen, its worksheets listed, an import
// under way) and writes a picture of it to the file given as the only argument.
#include "desktop.h"
#include "importexceldata.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QScreen>
#include <QTimer>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (argc != 2)
        return 2;
    vorn::setProgramFolder(QString::fromLocal8Bit(qgetenv("KAVRELO_BIN_DIR")));
    ImportExcelData window;
    window.setFinaStatName("2023-年度-资产负债表");
    window.findChild<QLineEdit *>("lineEditExcel")
        ->setText(QStringLiteral("D:/财务数据/2023年报.xlsx"));
    auto *combo = window.findChild<QComboBox *>("comboBoxSheets");
    combo->addItems({QStringLiteral("资产负债表"), QStringLiteral("利润表")});
    window.findChild<QProgressBar *>("progressBar")->show();
    window.move(40, 40);
    window.show();
    const QString path = QString::fromLocal8Bit(argv[1]);
    QTimer::singleShot(500, [&window, &path] {
        window.grab().save(path);
        QApplication::quit();
    });
    return app.exec();
}
