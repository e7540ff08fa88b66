/*
 * Both entry points first read the process token's user SID through currentUser. restrictToOwner
 * builds a one-entry DACL for that SID and applies it as protected; isOwnerOnly reads a file's
 * DACL and checks that it has exactly that shape. Failures become text through errorText, which
 * falls back to "error N" when Windows gives no message.
 */
#include "activity/owner_only_win32.h"

#include <windows.h>
#include <aclapi.h>

#include <memory>
#include <vector>

namespace activity {

namespace {

std::wstring wide(const std::string& utf8)
{
    // The first call only sizes the buffer and the second fills it.
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
    std::wstring out(std::size_t(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), out.data(), n);
    return out;
}

std::string errorText(DWORD code)
{
    wchar_t* text = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                   code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring w = text ? text : L"";
    LocalFree(text);
    // Trailing line breaks and full stops are trimmed so the text can end a sentence such as
    // "Cannot keep ...: reason".
    while (!w.empty() && (w.back() == L'\n' || w.back() == L'\r' || w.back() == L'.'))
        w.pop_back();
    const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), nullptr, 0, nullptr, nullptr);
    std::string out(std::size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), out.data(), n, nullptr, nullptr);
    return out.empty() ? "error " + std::to_string(code) : out;
}

// The running user's SID, in a buffer that holds it.
std::vector<unsigned char> currentUser(DWORD& error)
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        error = GetLastError();
        return {};
    }
    DWORD size = 0;
    // This call only reports the size TokenUser needs; its expected failure is ignored.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    // The buffer holds a TOKEN_USER and the SID it points into, so the vector must outlive every
    // use of that SID pointer.
    std::vector<unsigned char> buffer(size);
    if (!GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
        error = GetLastError();
        buffer.clear();
    }
    CloseHandle(token);
    return buffer;
}

}  // namespace

std::string restrictToOwner(const std::string& path)
{
    DWORD error = 0;
    auto user = currentUser(error);
    if (user.empty())
        return errorText(error);
    EXPLICIT_ACCESSW entry{};
    entry.grfAccessPermissions = GENERIC_ALL;
    entry.grfAccessMode = SET_ACCESS;
    entry.grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;  // a folder's new files too
    entry.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    entry.Trustee.TrusteeType = TRUSTEE_IS_USER;
    // The SID points into `user`'s buffer, which lives until this function returns.
    entry.Trustee.ptstrName = reinterpret_cast<LPWSTR>(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid);
    PACL acl = nullptr;
    if (const DWORD rc = SetEntriesInAclW(1, &entry, nullptr, &acl); rc != ERROR_SUCCESS)
        return errorText(rc);
    std::wstring name = wide(path);
    // The protected flag stops inheritance from the parent folder, so the one entry built above is
    // the whole DACL.
    const DWORD rc = SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                                           DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                           nullptr, acl, nullptr);
    LocalFree(acl);
    return rc == ERROR_SUCCESS ? std::string() : errorText(rc);
}

bool isOwnerOnly(const std::string& path)
{
    DWORD error = 0;
    auto user = currentUser(error);
    if (user.empty())
        return false;
    PACL acl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    std::wstring name = wide(path);
    if (GetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &acl, nullptr,
                              &descriptor)
        != ERROR_SUCCESS)
        return false;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    // A null DACL grants everyone access, so it counts as not owner-only.
    bool only = acl && GetSecurityDescriptorControl(descriptor, &control, &revision) && (control & SE_DACL_PROTECTED)
                && acl->AceCount == 1;
    if (only) {
        void* ace = nullptr;
        // The single ACE must be an allow entry naming this user's SID; its access mask is not
        // compared.
        only = GetAce(acl, 0, &ace) && reinterpret_cast<ACE_HEADER*>(ace)->AceType == ACCESS_ALLOWED_ACE_TYPE
               && EqualSid(&reinterpret_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart,
                           reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid);
    }
    // `acl` points into `descriptor`, so freeing the descriptor releases both.
    LocalFree(descriptor);
    return only;
}

}  // namespace activity
