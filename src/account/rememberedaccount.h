#pragma once

#include <QString>

// The remembered account in "account.ini", its one reader and writer: the sign-in form and the
// main window's sign-out both go through it. The password is stored encrypted, and only while
// automatic sign-in is on.
struct RememberedAccount
{
    QString user;
    QString password;
    bool autoLogin = false;

    static RememberedAccount read();

    // Writes the account. A password that Latin-1 cannot hold is not stored, and then automatic
    // sign-in is stored off too; the answer is false in that case.
    bool write() const;

    // Whether the password can be remembered at all.
    static bool canRemember(const QString &password);
};
