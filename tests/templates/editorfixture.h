#pragma once

#include "finastatdetailtemplateform.h"
#include "messagerecorder.h"
#include "signedinsession.h"

#include <QModelIndex>

#include <memory>
#include <string>
#include <vector>

class FinaStatDetailTemplateTreeItem;

namespace templatetest {

using servicetest::json;

// The stand-in service with the staff account signed in (templates are theirs to change), the
// line-item editor open on the balance-sheet template and every message recorded.
class EditorFixture
{
public:
    explicit EditorFixture(bool readOnly = false);
    ~EditorFixture();

    servicetest::Harness &service() { return session.service(); }
    const std::string &token() const { return session.token(); }
    FinaStatDetailTemplateForm &editor() { return *form; }
    testing::MessageRecorder &messages() { return recorder; }
    const std::string &statId() const { return templateId; }

    // Waits until the editor is given back after its requests.
    void waitIdle();
    // Waits until the window has closed; the reload its save asked for may already have freed it.
    void waitClosed(QWidget *window);
    FinaStatDetailTemplateTreeItem *item(const std::string &code);
    // The item's index in the editor's model, or in another model of the same tree.
    QModelIndex indexOf(FinaStatDetailTemplateTreeItem *item, int column = 0,
                        const QAbstractItemModel *model = nullptr);
    void select(const std::string &code);
    void click(const char *button);
    // The codes of an item's children as the tree shows them.
    std::vector<std::string> childCodes(const std::string &parentCode);
    // The line items of the template as the service keeps them.
    json serviceItems();
    std::vector<kservice::LoggedRequest> requests(const std::string &method,
                                                  const std::string &pathStart);

private:
    servicetest::SignedInSession session;
    testing::MessageRecorder recorder;
    std::string templateId;
    std::unique_ptr<FinaStatDetailTemplateForm> form;
};

} // namespace templatetest
