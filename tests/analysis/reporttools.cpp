/*
 * Prepares the tools and archives used by report tests. linkReportTools symlinks the three built
 * helper programs from the folder named by an environment variable into the program folder's
 * "tools", skipping those listed in left. writeShellTool writes an owner-executable shell script
 * under a tool's name. writeZip builds an archive with libzip, optionally AES-256 encrypted.
 */
#include "reporttools.h"

#include "constants.h"

#include <QDir>
#include <QFile>

#include <zip.h>

namespace testing {

bool linkReportTools(const QString &programFolder, const std::set<std::string> &left)
{
    const QString tools = programFolder + QStringLiteral("/tools/");
    QDir().mkpath(tools);
    // The first tool that is not built, or cannot be linked, stops the loop with false. Tools
    // linked before it stay in place.
    for (const std::string &tool : {toolDownloadFile, toolUnzip, toolExportToWord}) {
        if (left.count(tool))
            continue;
        const QString name = QString::fromStdString(tool);
        const QString built = qEnvironmentVariable("KAVRELO_BIN_DIR") + QStringLiteral("/tools/");
        // QFile::link does not replace an existing file, so linking into a folder that already
        // holds the tool returns false.
        if (!QFile::exists(built + name) || !QFile::link(built + name, tools + name))
            return false;
    }
    return true;
}

bool writeShellTool(const QString &programFolder, const std::string &toolName,
                    const QByteArray &body)
{
    QFile tool(programFolder + QStringLiteral("/tools/") + QString::fromStdString(toolName));
    if (!tool.open(QIODevice::WriteOnly))
        return false;
    // The body follows a shell line, so the file runs as a script even under a name such as an
    // .exe.
    tool.write("#!/bin/sh\n" + body);
    tool.close();
    return tool.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                               QFileDevice::ExeOwner);
}

bool writeZip(const QString &path, const QList<QPair<QString, QByteArray>> &entries,
              const QString &password)
{
    int error = 0;
    zip_t *archive =
        zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive)
        return false;
    const QByteArray secret = password.toUtf8();
    for (const auto &[name, bytes] : entries) {
        // freep is 0, so the buffer is not copied or freed by libzip. The entries' bytes must stay
        // alive until zip_close.
        zip_source_t *source = zip_source_buffer(archive, bytes.constData(), bytes.size(), 0);
        const zip_int64_t index =
            source ? zip_file_add(archive, name.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8)
                   : -1;
        // An empty password leaves the entry unencrypted.
        if (index < 0 || (!secret.isEmpty() &&
                          zip_file_set_encryption(archive, zip_uint64_t(index), ZIP_EM_AES_256,
                                                  secret.constData()) != 0)) {
            // A source is freed here only when adding it failed. Once added, the archive owns it,
            // and zip_discard releases it.
            if (source && index < 0)
                zip_source_free(source);
            zip_discard(archive);
            return false;
        }
    }
    // The archive is only written at zip_close, so its result decides success.
    return zip_close(archive) == 0;
}

} // namespace testing
