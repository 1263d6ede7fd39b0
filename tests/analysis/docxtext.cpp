/*
 * Reads .docx packages with libzip for tests. zipEntries lists the archive's entry names.
 * docxParagraphs reads word/document.xml and collects the text of each w:p paragraph by joining
 * its w:t runs. Both return an empty list when the archive cannot be opened. openZip discards
 * libzip's error code and reports only null.
 */
#include "docxtext.h"

#include <QFile>
#include <QXmlStreamReader>

#include <zip.h>

namespace testing {

namespace {

zip_t *openZip(const QString &path)
{
    int error = 0;
    return zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &error);
}

} // namespace

QStringList zipEntries(const QString &path)
{
    QStringList names;
    zip_t *archive = openZip(path);
    if (!archive)
        return names;
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i)
        names << QString::fromUtf8(zip_get_name(archive, static_cast<zip_uint64_t>(i), 0));
    zip_close(archive);
    return names;
}

QStringList docxParagraphs(const QString &path)
{
    QStringList paragraphs;
    zip_t *archive = openZip(path);
    if (!archive)
        return paragraphs;
    QByteArray xml;
    // The entry is read in 8 KiB chunks until zip_fread returns 0 at the end or -1 on an error.
    if (zip_file_t *file = zip_fopen(archive, "word/document.xml", 0)) {
        char buffer[8192];
        zip_int64_t got = 0;
        while ((got = zip_fread(file, buffer, sizeof buffer)) > 0)
            xml.append(buffer, static_cast<int>(got));
        zip_fclose(file);
    }
    zip_close(archive);

    QXmlStreamReader reader(xml);
    QString current;
    bool inParagraph = false;
    while (!reader.atEnd()) {
        reader.readNext();
        // Starting a paragraph resets the collected text, so each paragraph holds only its own
        // runs.
        if (reader.isStartElement() && reader.qualifiedName() == QLatin1String("w:p")) {
            inParagraph = true;
            current.clear();
        } else if (reader.isStartElement() && reader.qualifiedName() == QLatin1String("w:t")) {
            // readElementText consumes everything up to the run's end tag.
            current += reader.readElementText();
        } else if (reader.isEndElement() && reader.qualifiedName() == QLatin1String("w:p")) {
            // Text found outside any w:p is never added.
            if (inParagraph)
                paragraphs << current;
            inParagraph = false;
        }
    }
    // Any XML error discards every paragraph, rather than returning a partial list.
    if (reader.hasError())
        return {};
    return paragraphs;
}

} // namespace testing
