// Windows has no modes: a file is this user's alone when its security
// descriptor names this user as owner and its access list grants nobody else.
// A file made here gets such a descriptor at its creation (a protected list
// with one entry, so nothing is inherited from the folder). The owner may be
// the process token's user or, for an elevated administrator, the token's
// default owner (the Administrators group): both count as this user.
// FILE_FLAG_OPEN_REPARSE_POINT opens a symbolic link or junction itself, which
// is then refused, instead of the file it leads to.

#include "filesafety.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <windows.h>

#include <aclapi.h>
#include <io.h>
#include <sddl.h>

#include <fcntl.h>
#include <memory>
#include <vector>

namespace filesafety {

namespace {

// The process token's user and default owner, read once.
class TokenAccounts
{
public:
    TokenAccounts()
        : user(tokenInformation(TokenUser))
        , owner(tokenInformation(TokenOwner))
    {
    }

    PSID userSid() const
    {
        return user.empty() ? nullptr : reinterpret_cast<const TOKEN_USER *>(user.data())->User.Sid;
    }

    PSID ownerSid() const
    {
        return owner.empty() ? nullptr : reinterpret_cast<const TOKEN_OWNER *>(owner.data())->Owner;
    }

    bool isThisUser(PSID sid) const
    {
        return sid && IsValidSid(sid)
            && ((userSid() && EqualSid(sid, userSid())) || (ownerSid() && EqualSid(sid, ownerSid())));
    }

private:
    static std::vector<BYTE> tokenInformation(TOKEN_INFORMATION_CLASS what)
    {
        HANDLE token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
            return {};
        DWORD size = 0;
        GetTokenInformation(token, what, nullptr, 0, &size);
        std::vector<BYTE> buffer(size);
        if (size == 0 || !GetTokenInformation(token, what, buffer.data(), size, &size))
            buffer.clear();
        CloseHandle(token);
        return buffer;
    }

    std::vector<BYTE> user;
    std::vector<BYTE> owner;
};

const TokenAccounts &thisUser()
{
    static const TokenAccounts accounts;
    return accounts;
}

QString sidText(PSID sid)
{
    wchar_t *text = nullptr;
    if (!sid || !ConvertSidToStringSidW(sid, &text))
        return QString();
    const QString result = QString::fromWCharArray(text);
    LocalFree(text);
    return result;
}

struct LocalFreer
{
    void operator()(void *memory) const { LocalFree(memory); }
};
using LocalMemory = std::unique_ptr<void, LocalFreer>;

// "D:P(A;;FA;;;<user>)": a protected access list with one entry, all access
// for this user. A folder's entry is inherited by what is made in it.
LocalMemory privateDescriptor(bool folder)
{
    const QString user = sidText(thisUser().userSid());
    if (user.isEmpty())
        return nullptr;
    const QString sddl = QStringLiteral("D:P(A;%1;FA;;;%2)").arg(folder ? QStringLiteral("OICI") : QString(), user);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(reinterpret_cast<const wchar_t *>(sddl.utf16()),
                                                              SDDL_REVISION_1, &descriptor, nullptr))
        return nullptr;
    return LocalMemory(descriptor);
}

class Handle
{
public:
    explicit Handle(HANDLE opened)
        : handle(opened)
    {
    }
    ~Handle()
    {
        if (isOpen())
            CloseHandle(handle);
    }
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;

    bool isOpen() const { return handle != INVALID_HANDLE_VALUE && handle != nullptr; }
    HANDLE get() const { return handle; }
    HANDLE release()
    {
        HANDLE released = handle;
        handle = INVALID_HANDLE_VALUE;
        return released;
    }

private:
    HANDLE handle;
};

const wchar_t *nativePath(const QString &path, std::wstring &storage)
{
    storage = QDir::toNativeSeparators(path).toStdWString();
    return storage.c_str();
}

Handle openPath(const QString &path, DWORD access, DWORD disposition, DWORD flags, SECURITY_ATTRIBUTES *security,
                DWORD sharing = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE)
{
    std::wstring storage;
    return Handle(CreateFileW(nativePath(path, storage), access, sharing, security, disposition,
                              flags | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

bool information(HANDLE handle, BY_HANDLE_FILE_INFORMATION *info)
{
    return GetFileInformationByHandle(handle, info) != 0;
}

// A plain file on a disk: no folder, no reparse point, no device or pipe.
bool isPlainFile(HANDLE handle, const BY_HANDLE_FILE_INFORMATION &info)
{
    const DWORD notPlain = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
    return GetFileType(handle) == FILE_TYPE_DISK && (info.dwFileAttributes & notPlain) == 0;
}

// The handle needs READ_CONTROL.
bool ownedByThisUser(HANDLE handle)
{
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                        &descriptor)
        != ERROR_SUCCESS)
        return false;
    const bool ours = thisUser().isThisUser(owner);
    LocalFree(descriptor);
    return ours;
}

// Every entry that grants anything grants it to this user; an absent list
// (no DACL) grants everyone everything. Entries that only deny are harmless.
bool grantsOnlyThisUser(PACL list)
{
    if (!list)
        return false;
    for (DWORD index = 0; index < list->AceCount; ++index) {
        void *entry = nullptr;
        if (!GetAce(list, index, &entry))
            return false;
        const auto *header = static_cast<const ACE_HEADER *>(entry);
        if (header->AceType == ACCESS_DENIED_ACE_TYPE)
            continue;
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE)
            return false;
        const auto *allowed = static_cast<const ACCESS_ALLOWED_ACE *>(entry);
        if (!thisUser().isThisUser(const_cast<DWORD *>(&allowed->SidStart)))
            return false;
    }
    return true;
}

bool privateToThisUser(HANDLE handle)
{
    PSID owner = nullptr;
    PACL list = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                        &list, nullptr, &descriptor)
        != ERROR_SUCCESS)
        return false;
    const bool ours = thisUser().isThisUser(owner) && grantsOnlyThisUser(list);
    LocalFree(descriptor);
    return ours;
}

bool setPrivateList(HANDLE handle, bool folder)
{
    const LocalMemory descriptor = privateDescriptor(folder);
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL list = nullptr;
    if (!descriptor || !GetSecurityDescriptorDacl(descriptor.get(), &present, &list, &defaulted) || !present)
        return false;
    return SetSecurityInfo(handle, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                           nullptr, nullptr, list, nullptr)
        == ERROR_SUCCESS;
}

bool writeAll(HANDLE handle, const QByteArray &bytes)
{
    const char *data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        DWORD written = 0;
        const DWORD chunk = DWORD(qMin<qsizetype>(left, 1 << 30));
        if (!WriteFile(handle, data, chunk, &written, nullptr) || written == 0)
            return false;
        data += written;
        left -= written;
    }
    return true;
}

} // namespace

AppendOutcome appendToOwnFile(const QString &path, const QByteArray &bytes, const QByteArray &linesIfEmpty)
{
    const LocalMemory descriptor = privateDescriptor(false);
    SECURITY_ATTRIBUTES security { sizeof(SECURITY_ATTRIBUTES), descriptor.get(), FALSE };
    // Appending only, so each write lands at the end even beside another
    // writer; others may read and write the log meanwhile.
    const Handle file = openPath(path, FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE,
                                 OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, descriptor ? &security : nullptr);
    BY_HANDLE_FILE_INFORMATION info {};
    if (!file.isOpen() || !information(file.get(), &info) || !isPlainFile(file.get(), info) || info.nNumberOfLinks != 1
        || !ownedByThisUser(file.get()))
        return AppendOutcome::NotOurs;
    const bool empty = info.nFileSizeHigh == 0 && info.nFileSizeLow == 0;
    return writeAll(file.get(), empty ? linesIfEmpty + bytes : bytes) ? AppendOutcome::Written
                                                                      : AppendOutcome::WriteFailed;
}

bool rewriteOwnFile(QFile &file, QString *why)
{
    const LocalMemory descriptor = privateDescriptor(false);
    SECURITY_ATTRIBUTES security { sizeof(SECURITY_ATTRIBUTES), descriptor.get(), FALSE };
    Handle opened = openPath(file.fileName(), GENERIC_WRITE | READ_CONTROL | WRITE_DAC | FILE_READ_ATTRIBUTES,
                             OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, descriptor ? &security : nullptr, FILE_SHARE_READ);
    if (!opened.isOpen()) {
        *why = QStringLiteral("it cannot be opened (Windows error %1)").arg(GetLastError());
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info {};
    if (!information(opened.get(), &info) || !isPlainFile(opened.get(), info) || info.nNumberOfLinks != 1
        || !ownedByThisUser(opened.get())) {
        *why = QStringLiteral("it is not a plain file of this user's");
        return false;
    }
    if (!setPrivateList(opened.get(), false) || !SetEndOfFile(opened.get())) {
        *why = QStringLiteral("it cannot be made this user's alone and emptied (Windows error %1)")
                   .arg(GetLastError());
        return false;
    }
    // Without _O_TEXT the descriptor writes bytes as they are: no LF becomes CR LF.
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(opened.get()), 0);
    if (fd < 0) {
        *why = QStringLiteral("no descriptor for it");
        return false;
    }
    opened.release();
    if (file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle))
        return true;
    *why = file.errorString();
    _close(fd);
    return false;
}

bool createPrivateFile(QFile &file)
{
    const LocalMemory descriptor = privateDescriptor(false);
    if (!descriptor)
        return false;
    SECURITY_ATTRIBUTES security { sizeof(SECURITY_ATTRIBUTES), descriptor.get(), FALSE };
    Handle created = openPath(file.fileName(), GENERIC_WRITE, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, &security, 0);
    if (!created.isOpen())
        return false;
    // Without _O_TEXT the descriptor writes bytes as they are: no LF becomes CR LF.
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(created.get()), 0);
    if (fd < 0)
        return false;
    created.release();
    if (file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle))
        return true;
    _close(fd);
    return false;
}

bool isOwnPrivateFile(const QString &path)
{
    const Handle file = openPath(path, READ_CONTROL | FILE_READ_ATTRIBUTES, OPEN_EXISTING, 0, nullptr);
    BY_HANDLE_FILE_INFORMATION info {};
    return file.isOpen() && information(file.get(), &info) && isPlainFile(file.get(), info)
        && privateToThisUser(file.get());
}

bool makePrivateFolder(const QString &path)
{
    if (!QDir().mkpath(QFileInfo(path).path()))
        return false;
    const LocalMemory descriptor = privateDescriptor(true);
    if (!descriptor)
        return false;
    SECURITY_ATTRIBUTES security { sizeof(SECURITY_ATTRIBUTES), descriptor.get(), FALSE };
    std::wstring storage;
    (void)CreateDirectoryW(nativePath(path, storage), &security);
    const Handle folder = openPath(path, READ_CONTROL | WRITE_DAC | FILE_READ_ATTRIBUTES, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    BY_HANDLE_FILE_INFORMATION info {};
    if (!folder.isOpen() || !information(folder.get(), &info)
        || (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))
            != FILE_ATTRIBUTE_DIRECTORY
        || !ownedByThisUser(folder.get()))
        return false;
    return privateToThisUser(folder.get()) || setPrivateList(folder.get(), true);
}

bool keepToOwner(QFileDevice &file)
{
    // Qt's handle lacks WRITE_DAC; a second handle on the same file has it.
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(file.handle()));
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    const Handle again(
        ReOpenFile(handle, READ_CONTROL | WRITE_DAC, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0));
    return again.isOpen() && setPrivateList(again.get(), false);
}

bool sameFile(const QString &first, const QString &second)
{
    // Links are followed here, as a reader of either name would.
    auto identity = [](const QString &path, BY_HANDLE_FILE_INFORMATION *info) {
        std::wstring storage;
        const Handle file(CreateFileW(nativePath(path, storage), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        return file.isOpen() && information(file.get(), info);
    };
    BY_HANDLE_FILE_INFORMATION a {};
    BY_HANDLE_FILE_INFORMATION b {};
    return identity(first, &a) && identity(second, &b) && a.dwVolumeSerialNumber == b.dwVolumeSerialNumber
        && a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}

namespace {

// Accounts that may own and write what the program trusts besides this user:
// the administrators who installed it and the system itself.
bool isAdministration(PSID sid)
{
    static const wchar_t *const accounts[] = {
        L"S-1-5-32-544", // Administrators
        L"S-1-5-18", // SYSTEM
        L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464", // TrustedInstaller
    };
    for (const wchar_t *text : accounts) {
        PSID account = nullptr;
        if (!ConvertStringSidToSidW(text, &account))
            continue;
        const bool same = EqualSid(sid, account);
        LocalFree(account);
        if (same)
            return true;
    }
    return false;
}

bool mayBeTrusted(PSID sid)
{
    return sid && IsValidSid(sid) && (thisUser().isThisUser(sid) || isAdministration(sid));
}

// An entry that gives another account a way to change the file or what its
// folder holds: write or append (add a file, a folder), delete, change the
// rights or the owner, or everything.
bool grantsChangeToOthers(const ACCESS_ALLOWED_ACE &allowed)
{
    const ACCESS_MASK changes = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES
        | FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;
    if ((allowed.Mask & changes) == 0)
        return false;
    return !mayBeTrusted(const_cast<DWORD *>(&allowed.SidStart));
}

// what: how the message names the place ("it", "its folder C:\...").
QString placeProblem(const QString &place, const QString &what)
{
    PSID owner = nullptr;
    PACL list = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    std::wstring storage;
    if (GetNamedSecurityInfoW(nativePath(place, storage), SE_FILE_OBJECT,
                              OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr, &list, nullptr,
                              &descriptor)
        != ERROR_SUCCESS)
        return QStringLiteral("%1 has rights that cannot be read").arg(what);
    const LocalMemory held(descriptor);
    if (!mayBeTrusted(owner))
        return QStringLiteral("%1 belongs to another account (%2)").arg(what, sidText(owner));
    if (!list)
        return QStringLiteral("%1 can be written by everyone (it has no access list)").arg(what);
    for (DWORD index = 0; index < list->AceCount; ++index) {
        void *entry = nullptr;
        if (!GetAce(list, index, &entry))
            return QStringLiteral("%1 has rights that cannot be read").arg(what);
        const auto *header = static_cast<const ACE_HEADER *>(entry);
        // An entry only for what is made inside later does not apply here.
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE) != 0)
            continue;
        const auto *allowed = static_cast<const ACCESS_ALLOWED_ACE *>(entry);
        if (grantsChangeToOthers(*allowed))
            return QStringLiteral("%1 can be written by another account (%2)")
                .arg(what, sidText(const_cast<DWORD *>(&allowed->SidStart)));
    }
    return QString();
}

} // namespace

QString whyOthersCouldChange(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return QString();
    const QString problem = placeProblem(path, QStringLiteral("it"));
    if (!problem.isEmpty())
        return problem;
    return placeProblem(info.absolutePath(), QStringLiteral("its folder ") + QDir::toNativeSeparators(info.absolutePath()));
}

QString userTag()
{
    return sidText(thisUser().userSid());
}

} // namespace filesafety
