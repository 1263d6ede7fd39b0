#pragma once

#include <QString>
#include <QStringList>

namespace testing {

// The paragraphs of a Word document's body (word/document.xml), each as plain text; an empty
// list when the file is no readable .docx package.
QStringList docxParagraphs(const QString &path);

// The entry names of a zip file, or an empty list when it is none.
QStringList zipEntries(const QString &path);

} // namespace testing
