// The records of the remote-access functions (RASAPI32) in the layout of each
// Windows generation, and their conversion field by field.
//
// Each record grew with the Windows versions: a record of a later generation
// is the earlier one with fields appended. The generations are named by the
// version word at which fields were added: 0x400 (Windows 95/98/Me and the
// base of every later one), 0x401 (NT 4.0), 0x500 (Windows 2000) and 0x501
// (Windows XP). Windows 9x knows only the narrow records of 0x400; the NT
// family knows the narrow and the wide records of its own generation and of
// the earlier ones.
//
// The field lists below are the published field names and text lengths of the
// records. The layouts are packed to 4 bytes as the system's are, so that the
// 64-bit build gets the 64-bit system's sizes. A conversion copies every field
// that both records have, by name; texts are converted between the ANSI code
// page and wide characters and cut to the destination field (at most its
// length - 1 characters, always terminated).
#pragma once

#include "lib/strings.h"

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

namespace ras_layout {

// The generation of the records that a system of the given version word
// (os_version_word) knows.
constexpr uint32_t level_of(uint32_t version_word)
{
    return version_word < 0x4FF ? 0x400 : version_word == 0x4FF ? 0x401 : version_word == 0x500 ? 0x500 : 0x501;
}

struct ip4 {
    BYTE a, b, c, d;
};

typedef struct hconn_tag *hconn;

// X(kind, name[, text length]): size (the dwSize field), alt (an offset of
// an alternate-number list), u32, state, str, ip, guid, luid, hconn, hwnd,
// uptr, eap.
#define RAS_ENTRY_FIELDS_400(X)                                                                    \
    X(size, dwSize) X(u32, dwfOptions) X(u32, dwCountryID) X(u32, dwCountryCode)                   \
    X(str, szAreaCode, 11) X(str, szLocalPhoneNumber, 129) X(alt, dwAlternateOffset)              \
    X(ip, ipaddr) X(ip, ipaddrDns) X(ip, ipaddrDnsAlt) X(ip, ipaddrWins) X(ip, ipaddrWinsAlt)     \
    X(u32, dwFrameSize) X(u32, dwfNetProtocols) X(u32, dwFramingProtocol)                          \
    X(str, szScript, 260) X(str, szAutodialDll, 260) X(str, szAutodialFunc, 260)                   \
    X(str, szDeviceType, 17) X(str, szDeviceName, 129) X(str, szX25PadType, 33)                    \
    X(str, szX25Address, 201) X(str, szX25Facilities, 201) X(str, szX25UserData, 201)              \
    X(u32, dwChannels) X(u32, dwReserved1) X(u32, dwReserved2)
#define RAS_ENTRY_FIELDS_401(X)                                                                    \
    X(u32, dwSubEntries) X(u32, dwDialMode) X(u32, dwDialExtraPercent)                             \
    X(u32, dwDialExtraSampleSeconds) X(u32, dwHangUpExtraPercent)                                  \
    X(u32, dwHangUpExtraSampleSeconds) X(u32, dwIdleDisconnectSeconds)
#define RAS_ENTRY_FIELDS_500(X)                                                                    \
    X(u32, dwType) X(u32, dwEncryptionType) X(u32, dwCustomAuthKey) X(guid, guidId)                \
    X(str, szCustomDialDll, 260) X(u32, dwVpnStrategy)
#define RAS_ENTRY_FIELDS_501(X)                                                                    \
    X(u32, dwfOptions2) X(u32, dwfOptions3) X(str, szDnsSuffix, 256) X(u32, dwTcpWindowSize)       \
    X(str, szPrerequisitePbk, 260) X(str, szPrerequisiteEntry, 257) X(u32, dwRedialCount)          \
    X(u32, dwRedialPause)
#define RAS_ENTRY_FIELDS(X)                                                                        \
    RAS_ENTRY_FIELDS_400(X) RAS_ENTRY_FIELDS_401(X) RAS_ENTRY_FIELDS_500(X) RAS_ENTRY_FIELDS_501(X)

#define RAS_ENTRYNAME_FIELDS_400(X) X(size, dwSize) X(str, szEntryName, 257)
#define RAS_ENTRYNAME_FIELDS_500(X) X(u32, dwFlags) X(str, szPhonebookPath, 261)
#define RAS_ENTRYNAME_FIELDS(X) RAS_ENTRYNAME_FIELDS_400(X) RAS_ENTRYNAME_FIELDS_500(X)

#define RAS_CONN_FIELDS_400(X)                                                                     \
    X(size, dwSize) X(hconn, hrasconn) X(str, szEntryName, 257) X(str, szDeviceType, 17)           \
    X(str, szDeviceName, 129)
#define RAS_CONN_FIELDS_401(X) X(str, szPhonebook, 260) X(u32, dwSubEntry)
#define RAS_CONN_FIELDS_500(X) X(guid, guidEntry)
#define RAS_CONN_FIELDS_501(X) X(u32, dwFlags) X(luid, luid)
#define RAS_CONN_FIELDS(X)                                                                         \
    RAS_CONN_FIELDS_400(X) RAS_CONN_FIELDS_401(X) RAS_CONN_FIELDS_500(X) RAS_CONN_FIELDS_501(X)

#define RAS_CONNSTATUS_FIELDS_400(X)                                                               \
    X(size, dwSize) X(state, rasconnstate) X(u32, dwError) X(str, szDeviceType, 17)                \
    X(str, szDeviceName, 129)
#define RAS_CONNSTATUS_FIELDS_401(X) X(str, szPhoneNumber, 129)
#define RAS_CONNSTATUS_FIELDS(X) RAS_CONNSTATUS_FIELDS_400(X) RAS_CONNSTATUS_FIELDS_401(X)

#define RAS_DIALPARAMS_FIELDS_400(X)                                                               \
    X(size, dwSize) X(str, szEntryName, 257) X(str, szPhoneNumber, 129)                            \
    X(str, szCallbackNumber, 129) X(str, szUserName, 257) X(str, szPassword, 257)                  \
    X(str, szDomain, 16)
#define RAS_DIALPARAMS_FIELDS_401(X) X(u32, dwSubEntry) X(uptr, dwCallbackId)
#define RAS_DIALPARAMS_FIELDS(X) RAS_DIALPARAMS_FIELDS_400(X) RAS_DIALPARAMS_FIELDS_401(X)

#define RAS_DIALEXT_FIELDS_400(X) X(size, dwSize) X(u32, dwfOptions) X(hwnd, hwndParent) X(uptr, reserved)
#define RAS_DIALEXT_FIELDS_500(X) X(uptr, reserved1) X(eap, RasEapInfo)

#define RAS_SUBENTRY_FIELDS_401(X)                                                                 \
    X(size, dwSize) X(u32, dwfFlags) X(str, szDeviceType, 17) X(str, szDeviceName, 129)            \
    X(str, szLocalPhoneNumber, 129) X(alt, dwAlternateOffset)

#define RAS_CREDENTIALS_FIELDS_401(X)                                                              \
    X(size, dwSize) X(u32, dwMask) X(str, szUserName, 257) X(str, szPassword, 257) X(str, szDomain, 16)

#define RAS_DEVINFO_FIELDS_400(X) X(size, dwSize) X(str, szDeviceType, 17) X(str, szDeviceName, 129)

#define RAS_DECLARE(kind, ...) RAS_DECLARE_##kind(__VA_ARGS__)
#define RAS_DECLARE_size(n) DWORD n;
#define RAS_DECLARE_alt(n) DWORD n;
#define RAS_DECLARE_u32(n) DWORD n;
#define RAS_DECLARE_state(n) DWORD n;
#define RAS_DECLARE_str(n, len) C n[len];
#define RAS_DECLARE_ip(n) ip4 n;
#define RAS_DECLARE_guid(n) GUID n;
#define RAS_DECLARE_luid(n) LUID n;
#define RAS_DECLARE_hconn(n) hconn n;
#define RAS_DECLARE_hwnd(n) HWND n;
#define RAS_DECLARE_uptr(n) ULONG_PTR n;
#define RAS_DECLARE_eap(n) eap_info n;

#pragma pack(push, 4)

struct eap_info {
    DWORD dwSizeofEapInfo;
    BYTE *pbEapInfo;
};

// C is char (the narrow record) or wchar_t (the wide one).
template <class C> struct entry_400 { RAS_ENTRY_FIELDS_400(RAS_DECLARE) };
template <class C> struct entry_401 { RAS_ENTRY_FIELDS_400(RAS_DECLARE) RAS_ENTRY_FIELDS_401(RAS_DECLARE) };
template <class C> struct entry_500 {
    RAS_ENTRY_FIELDS_400(RAS_DECLARE) RAS_ENTRY_FIELDS_401(RAS_DECLARE) RAS_ENTRY_FIELDS_500(RAS_DECLARE)
};
template <class C> struct entry_501 { RAS_ENTRY_FIELDS(RAS_DECLARE) };

template <class C> struct entry_name_400 { RAS_ENTRYNAME_FIELDS_400(RAS_DECLARE) };
template <class C> struct entry_name_500 { RAS_ENTRYNAME_FIELDS(RAS_DECLARE) };

template <class C> struct conn_400 { RAS_CONN_FIELDS_400(RAS_DECLARE) };
template <class C> struct conn_401 { RAS_CONN_FIELDS_400(RAS_DECLARE) RAS_CONN_FIELDS_401(RAS_DECLARE) };
template <class C> struct conn_500 {
    RAS_CONN_FIELDS_400(RAS_DECLARE) RAS_CONN_FIELDS_401(RAS_DECLARE) RAS_CONN_FIELDS_500(RAS_DECLARE)
};
template <class C> struct conn_501 { RAS_CONN_FIELDS(RAS_DECLARE) };

template <class C> struct conn_status_400 { RAS_CONNSTATUS_FIELDS_400(RAS_DECLARE) };
template <class C> struct conn_status_401 { RAS_CONNSTATUS_FIELDS(RAS_DECLARE) };

template <class C> struct dial_params_400 { RAS_DIALPARAMS_FIELDS_400(RAS_DECLARE) };
template <class C> struct dial_params_401 { RAS_DIALPARAMS_FIELDS(RAS_DECLARE) };

struct dial_ext_400 { RAS_DIALEXT_FIELDS_400(RAS_DECLARE) };
struct dial_ext_500 { RAS_DIALEXT_FIELDS_400(RAS_DECLARE) RAS_DIALEXT_FIELDS_500(RAS_DECLARE) };

template <class C> struct sub_entry_401 { RAS_SUBENTRY_FIELDS_401(RAS_DECLARE) };
template <class C> struct credentials_401 { RAS_CREDENTIALS_FIELDS_401(RAS_DECLARE) };
template <class C> struct dev_info_400 { RAS_DEVINFO_FIELDS_400(RAS_DECLARE) };

#pragma pack(pop)

// The 32-bit sizes of the records, as the systems check them.
#ifndef _WIN64
static_assert(sizeof(entry_400<char>) == 1768 && sizeof(entry_401<wchar_t>) == 3496);
static_assert(sizeof(entry_500<wchar_t>) == 4048 && sizeof(entry_501<wchar_t>) == 5616);
static_assert(sizeof(entry_name_400<char>) == 264 && sizeof(entry_name_400<wchar_t>) == 520);
static_assert(sizeof(entry_name_500<wchar_t>) == 1048);
static_assert(sizeof(conn_400<char>) == 412 && sizeof(conn_401<wchar_t>) == 1340);
static_assert(sizeof(conn_500<wchar_t>) == 1356 && sizeof(conn_501<wchar_t>) == 1368);
static_assert(sizeof(conn_status_400<char>) == 160 && sizeof(conn_status_401<wchar_t>) == 564);
static_assert(sizeof(dial_params_400<char>) == 1052 && sizeof(dial_params_401<wchar_t>) == 2104);
static_assert(sizeof(dial_ext_400) == 16 && sizeof(dial_ext_500) == 28);
static_assert(sizeof(sub_entry_401<wchar_t>) == 564 && sizeof(credentials_401<wchar_t>) == 1068);
#endif

// ---------------------------------------------------------------------------
// Field conversion

// A text field into another: at most the destination's length - 1 characters.
template <class D, class S>
void copy_text(D *dst, size_t dst_len, const S *src, size_t src_len)
{
    size_t n = 0;
    while (n < src_len && src[n])
        ++n;
    if constexpr (std::is_same_v<D, S>) {
        size_t k = n < dst_len - 1 ? n : dst_len - 1;
        memcpy(dst, src, k * sizeof(D));
        dst[k] = 0;
    } else if constexpr (std::is_same_v<D, wchar_t>) {
        str_copy_w(dst, str_widen_string(std::string(src, n)).c_str(), dst_len);
    } else {
        str_copy_a(dst, str_narrow_n(src, n).c_str(), dst_len);
    }
}

template <class D, size_t ND, class S, size_t NS>
void copy_field(D (&dst)[ND], const S (&src)[NS])
{
    copy_text(dst, ND, src, NS);
}

template <class D, class S>
    requires((std::is_arithmetic_v<D> || std::is_enum_v<D>) && (std::is_arithmetic_v<S> || std::is_enum_v<S>))
void copy_field(D &dst, const S &src)
{
    dst = static_cast<D>(src);
}

template <class D, class S>
void copy_field(D *&dst, S *const &src)
{
    dst = reinterpret_cast<D *>(src);
}

// Records of the same size and meaning (addresses, GUIDs, LUIDs).
template <class D, class S>
    requires(std::is_class_v<D> && std::is_class_v<S>)
void copy_field(D &dst, const S &src)
{
    static_assert(sizeof(D) == sizeof(S));
    memcpy(&dst, &src, sizeof(D));
}

#define RAS_COPY(kind, ...) RAS_COPY_##kind(__VA_ARGS__)
#define RAS_COPY_size(n)
#define RAS_COPY_alt(n)
#define RAS_COPY_ANY(n)                                                                            \
    if constexpr (requires(D &d_, const S &s_) {                                                   \
                      d_.n;                                                                        \
                      s_.n;                                                                        \
                  })                                                                               \
        copy_field(dst.n, src.n);
#define RAS_COPY_u32(n) RAS_COPY_ANY(n)
#define RAS_COPY_state(n) RAS_COPY_ANY(n)
#define RAS_COPY_str(n, len) RAS_COPY_ANY(n)
#define RAS_COPY_ip(n) RAS_COPY_ANY(n)
#define RAS_COPY_guid(n) RAS_COPY_ANY(n)
#define RAS_COPY_luid(n) RAS_COPY_ANY(n)
#define RAS_COPY_hconn(n) RAS_COPY_ANY(n)
#define RAS_COPY_hwnd(n) RAS_COPY_ANY(n)
#define RAS_COPY_uptr(n) RAS_COPY_ANY(n)
#define RAS_COPY_eap(n) RAS_COPY_ANY(n)

// Every field that both records have; the size field and the offset of the
// alternate numbers are the caller's.
template <class D, class S> void copy_entry(D &dst, const S &src) { RAS_ENTRY_FIELDS(RAS_COPY) }
template <class D, class S> void copy_entry_name(D &dst, const S &src) { RAS_ENTRYNAME_FIELDS(RAS_COPY) }
template <class D, class S> void copy_conn(D &dst, const S &src) { RAS_CONN_FIELDS(RAS_COPY) }
template <class D, class S> void copy_conn_status(D &dst, const S &src) { RAS_CONNSTATUS_FIELDS(RAS_COPY) }
template <class D, class S> void copy_dial_params(D &dst, const S &src) { RAS_DIALPARAMS_FIELDS(RAS_COPY) }
template <class D, class S> void copy_sub_entry(D &dst, const S &src) { RAS_SUBENTRY_FIELDS_401(RAS_COPY) }
template <class D, class S> void copy_credentials(D &dst, const S &src) { RAS_CREDENTIALS_FIELDS_401(RAS_COPY) }
template <class D, class S> void copy_dev_info(D &dst, const S &src) { RAS_DEVINFO_FIELDS_400(RAS_COPY) }

// A record that holds a user name or a password: cleared before it goes (the
// observer, when given, sees it cleared).
template <class T>
struct wiped {
    T v{};
    void (*observer)(const void *record, size_t size) = nullptr;
    wiped() = default;
    explicit wiped(void (*o)(const void *, size_t)) : observer(o) {}
    wiped(const wiped &) = delete;
    wiped &operator=(const wiped &) = delete;
    ~wiped()
    {
        SecureZeroMemory(&v, sizeof v);
        if (observer)
            observer(&v, sizeof v);
    }
};

// ---------------------------------------------------------------------------
// Alternate-number lists: texts one after the other, each terminated, and an
// empty text at the end, in the record's character width.

// The texts of the list at offset within a buffer of size bytes (widened from
// the narrow form). False when the list is not terminated inside the buffer.
template <class C>
bool list_read(const void *buffer, size_t size, size_t offset, std::vector<std::wstring> &list)
{
    list.clear();
    if (offset >= size)
        return false;
    const C *p = reinterpret_cast<const C *>(static_cast<const BYTE *>(buffer) + offset);
    size_t room = (size - offset) / sizeof(C);
    size_t i = 0;
    for (;;) {
        size_t start = i;
        while (i < room && p[i])
            ++i;
        if (i >= room)
            return false;
        if (i == start)
            return true;
        if constexpr (std::is_same_v<C, wchar_t>)
            list.emplace_back(p + start, i - start);
        else
            list.push_back(str_widen_string(std::string(p + start, i - start)));
        ++i;
    }
}

// The texts in the given width, one string per text.
template <class C>
std::vector<std::basic_string<C>> list_in_width(const std::vector<std::wstring> &list)
{
    std::vector<std::basic_string<C>> out;
    for (const std::wstring &t : list) {
        if constexpr (std::is_same_v<C, wchar_t>)
            out.push_back(t);
        else
            out.push_back(str_narrow(t));
    }
    return out;
}

// Bytes of the list in the given width, the final empty text included; 0 for
// no texts. An empty text inside the list would end it: such texts are left
// out by list_write as well.
template <class C>
size_t list_bytes(const std::vector<std::wstring> &list)
{
    size_t n = 0;
    for (const std::basic_string<C> &t : list_in_width<C>(list))
        if (!t.empty())
            n += t.size() + 1;
    return n ? (n + 1) * sizeof(C) : 0;
}

template <class C>
void list_write(void *dst, const std::vector<std::wstring> &list)
{
    C *p = static_cast<C *>(dst);
    for (const std::basic_string<C> &t : list_in_width<C>(list)) {
        if (t.empty())
            continue;
        memcpy(p, t.c_str(), (t.size() + 1) * sizeof(C));
        p += t.size() + 1;
    }
    *p = 0;
}

} // namespace ras_layout
