// The COM automation server (see desktop/com_server.h).
//
// One server object: the class factory and the shared `izorv` object,
// which every client gets from CreateInstance. Budget and entry objects are
// made per request and freed at their last Release. The server counts as
// held while `izorv` has a reference or LockServer locks are outstanding
// (counted, as COM defines them).
#include "desktop/com_server.h"

#include "desktop/com_arguments.h"
#include "desktop/ras_connections.h"
#include "lib/aw.h"
#include "lib/home_settings.h"
#include "lib/log.h"
#include "lib/reg_key.h"
#include "modem/budget_records.h"
#include "modem/port_queries.h"
#include "modem/program_state.h"

#include <ole2.h>
#include <oleauto.h>

#include <algorithm>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "zorv_tlb.h"
#include "zorv_tlb_i.c"

namespace {

// {C70867F8-B81D-4486-8690-1CEFA3D61307}
const CLSID clsid_zorv = {0xc70867f8, 0xb81d, 0x4486, {0x86, 0x90, 0x1c, 0xef, 0xa3, 0xd6, 0x13, 0x07}};
const wchar_t prog_id[] = L"zorv.izorv";
const wchar_t description[] = L"izorv interface";

// The type information that DispInvoke wants: the interface (vtable) side
// of a dual interface.
HRESULT interface_info(ITypeLib *lib, REFIID iid, ITypeInfo **out)
{
    *out = nullptr;
    // The caller receives one reference in `out` and must release it. On failure `out` stays null.
    ITypeInfo *info = nullptr;
    HRESULT hr = lib->GetTypeInfoOfGuid(iid, &info);
    if (FAILED(hr))
        return hr;
    TYPEATTR *attr = nullptr;
    if (SUCCEEDED(info->GetTypeAttr(&attr))) {
        // The kind is copied out because the attributes may not be read after ReleaseTypeAttr.
        bool dispatch = attr->typekind == TKIND_DISPATCH;
        info->ReleaseTypeAttr(attr);
        HREFTYPE ref = 0;
        ITypeInfo *vtable = nullptr;
        // For a dual interface, index -1 leads from the dispatch description to the vtable one. If
        // either step fails, the dispatch description is kept and returned as it is.
        if (dispatch && SUCCEEDED(info->GetRefTypeOfImplType(UINT(-1), &ref)) &&
            SUCCEEDED(info->GetRefTypeInfo(ref, &vtable))) {
            // The reference to the dispatch side is given up before the pointer is replaced;
            // otherwise it would leak on each call.
            info->Release();
            info = vtable;
        }
    }
    *out = info;
    return S_OK;
}

// QueryInterface's answer: the object itself, with a reference, for an
// identifier it answers.
template <class I> HRESULT query_answer(I *self, bool answers, void **out)
{
    if (!out)
        return E_POINTER;
    // A refusal clears the out pointer, as QueryInterface must, and takes no reference.
    if (!answers) {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    *out = self;
    self->AddRef();
    return S_OK;
}

// The IDispatch side shared by the three objects.
template <class Base> struct dispatch_object : Base {
    // Ownership differs by object: counted_object holds its own reference from constructor to
    // destructor, while zorv_object borrows the pointer that server_state owns.
    ITypeLib *type_lib = nullptr;

    // Clients cannot fetch type information, but names and calls still work, since with_info looks
    // the description up on the server's side.
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo **) override { return E_NOTIMPL; }
    // Runs f on the interface's type information (E_NOTIMPL without a type
    // library).
    template <class F> HRESULT with_info(F f)
    {
        // This also covers calls on the shared object after com_server_stop, which sets its
        // pointer to null when it releases the library.
        if (!type_lib)
            return E_NOTIMPL;
        ITypeInfo *info = nullptr;
        HRESULT hr = interface_info(type_lib, __uuidof(Base), &info);
        if (FAILED(hr))
            return hr;
        hr = f(info);
        // f only borrows the description; it must take its own reference to keep it beyond this
        // call.
        info->Release();
        return hr;
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR *names, UINT count, LCID, DISPID *ids) override
    {
        return with_info([&](ITypeInfo *info) { return DispGetIDsOfNames(info, names, count, ids); });
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS *params, VARIANT *result,
                                     EXCEPINFO *exception, UINT *arg_error) override
    {
        return with_info([&](ITypeInfo *info) {
            // DispInvoke calls through the vtable that info describes, so it must be given the
            // Base interface pointer and not the address of the derived object.
            return DispInvoke(static_cast<Base *>(this), info, id, flags, params, result, exception, arg_error);
        });
    }
};

// A budget or entry object: its own count, freed at the last Release.
template <class Base> struct counted_object : dispatch_object<Base> {
    // Starts at 1: that reference belongs to the client, so get_budget and get_rasentry hand the
    // new object out without AddRef.
    LONG refs = 1;

    explicit counted_object(ITypeLib *lib)
    {
        this->type_lib = lib;
        if (lib)
            lib->AddRef();
    }
    // Virtual because Release deletes through this base type, and the derived members, such as the
    // entry list, must be destroyed too.
    virtual ~counted_object()
    {
        if (this->type_lib)
            this->type_lib->Release();
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **out) override
    {
        return query_answer(static_cast<Base *>(this),
                            iid == __uuidof(Base) || iid == IID_IDispatch || iid == IID_IUnknown, out);
    }
    // Plain arithmetic is enough because OleInitialize puts the main thread in a single-threaded
    // apartment, and COM brings the clients' calls to that thread.
    ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(++refs); }
    ULONG STDMETHODCALLTYPE Release() override
    {
        // The new count is kept in a local, since refs is gone once the object has deleted itself.
        LONG n = --refs;
        if (n == 0)
            delete this;
        return ULONG(n);
    }
};

HRESULT int_result(VARIANT *out, int32_t value)
{
    if (!out)
        return E_POINTER;
    // The old contents are overwritten and not cleared, because an out parameter arrives
    // uninitialised.
    V_VT(out) = VT_I4;
    V_I4(out) = value;
    return S_OK;
}

// The value as a 32-bit integer, or false when it cannot be converted.
bool variant_int(const VARIANT &in, VARTYPE type, VARIANT &out)
{
    // VariantChangeType clears its destination first, so that must be a valid VARIANT. The target
    // type is the caller's choice: put_hlimit asks for VT_BOOL. Neither VT_I4 nor VT_BOOL owns
    // memory, so callers need no VariantClear.
    VariantInit(&out);
    return SUCCEEDED(VariantChangeType(&out, const_cast<VARIANT *>(&in), 0, type));
}

// The getters answer from a snapshot taken when the object is made. The setters write to the
// program's record and leave the snapshot alone, so a client sees a changed limit only through a
// newly requested budget object.
struct budget_object : counted_object<izorv_budget> {
    budget_data snapshot{};
    uint32_t index = 0;

    budget_object(ITypeLib *lib, uint32_t i) : counted_object(lib), index(i)
    {
        // The lock covers the copying of the whole record, so its fields belong together. If the
        // query fills nothing in, the snapshot stays at zeros.
        win_mutex_guard g;
        query_port_record(17, index, &snapshot, sizeof snapshot);
    }

    // The id selects what is written: 16 is the time limit, 12 the volume limit, 13 the reset day,
    // 14 the hlimit switch, and 15 carries out a reset. The index is the slot counted from 0.
    HRESULT set(uint32_t id, uint32_t value)
    {
        bool ok;
        {
            win_mutex_guard g;
            ok = set_port_or_budget_value(index, id, value);
        }
        return ok ? S_OK : E_FAIL;
    }
    HRESULT set_int(const VARIANT &v, uint32_t id)
    {
        VARIANT n;
        if (!variant_int(v, VT_I4, n))
            return E_INVALIDARG;
        return set(id, uint32_t(V_I4(&n)));
    }

    // Whole minutes, rounded down: 119 seconds give 1.
    HRESULT STDMETHODCALLTYPE get_used_time(VARIANT *out) override { return int_result(out, int32_t(snapshot.sec / 60)); }
    HRESULT STDMETHODCALLTYPE get_used_vol(VARIANT *out) override
    {
        // Received and sent bytes are added before the division, so 600 and 700 bytes give 1,
        // where separate divisions would give 0.
        return int_result(out, int32_t((snapshot.rxbytes + snapshot.txbytes) / 1000));
    }
    HRESULT STDMETHODCALLTYPE get_time_limit(VARIANT *out) override { return int_result(out, int32_t(snapshot.budgetmin)); }
    HRESULT STDMETHODCALLTYPE put_time_limit(VARIANT v) override { return set_int(v, 16); }
    HRESULT STDMETHODCALLTYPE get_vol_limit(VARIANT *out) override { return int_result(out, int32_t(snapshot.budgetmeg)); }
    HRESULT STDMETHODCALLTYPE put_vol_limit(VARIANT v) override { return set_int(v, 12); }
    HRESULT STDMETHODCALLTYPE get_reset_day(VARIANT *out) override { return int_result(out, int32_t(snapshot.resetday)); }
    HRESULT STDMETHODCALLTYPE put_reset_day(VARIANT v) override
    {
        VARIANT n;
        // The order matters: n holds an integer only after the conversion has succeeded. 31 is
        // accepted, while 0 and 32 are answered with E_INVALIDARG and nothing is written.
        if (!variant_int(v, VT_I4, n) || !com_reset_day_valid(V_I4(&n)))
            return E_INVALIDARG;
        return set(13, uint32_t(V_I4(&n)));
    }
    HRESULT STDMETHODCALLTYPE reset() override
    {
        // Logs the number that the client used, one above the slot.
        dbg_printf("budget reset %d: user interface\n", int(index + 1));
        return set(15, snapshot.resetday);
    }
    HRESULT STDMETHODCALLTYPE get_hlimit(VARIANT *out) override
    {
        if (!out)
            return E_POINTER;
        V_VT(out) = VT_BOOL;
        // VARIANT_TRUE is -1, not 1, so the flag has to be translated.
        V_BOOL(out) = snapshot.hlimit ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_hlimit(VARIANT v) override
    {
        VARIANT b;
        if (!variant_int(v, VT_BOOL, b))
            return E_INVALIDARG;
        // The conversion turns a number such as 5 into VARIANT_TRUE, so it is stored as 1.
        return set(14, V_BOOL(&b) == VARIANT_TRUE ? 1 : 0);
    }
};

BSTR new_string(const std::wstring &text)
{
    // The length is passed explicitly, so NULs inside the text survive. The receiver frees the
    // string; null means that the allocation failed.
    return SysAllocStringLen(text.data(), UINT(text.size()));
}

std::wstring bstr_text(BSTR s)
{
    // SysStringLen reads the stored length and does not stop at a NUL inside the text. A null BSTR
    // is COM's other form of an empty string.
    return com_text(s, s ? SysStringLen(s) : 0);
}

// The list is read and sorted once, when the object is made, so an index means the same entry for
// as long as the client holds the object. put_phone changes a number without sorting again, which
// keeps the indexes stable.
struct rasentry_object : counted_object<izorv_rasentry> {
    std::vector<string_pair> entries;

    explicit rasentry_object(ITypeLib *lib) : counted_object(lib)
    {
        // A missing API and a failed listing both leave a list of length 0 and no error. The
        // presence test has to come first, so that the listing is not tried without the API.
        if (!ras_entry_api_present() || !ras_entry_list(entries, true)) {
            entries.clear();
            return;
        }
        std::sort(entries.begin(), entries.end(), [](const string_pair &a, const string_pair &b) {
            return a.first != b.first ? a.first < b.first : a.second < b.second;
        });
    }

    HRESULT text_at(LONG i, BSTR *out, bool phone)
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        size_t at = 0;
        // An index outside the list gives a null string with S_OK, which a client reads as empty
        // text. -1 ends up here too, because it is compared as 4294967295. put_phone likewise
        // ignores such an index.
        if (!com_list_index(i, entries.size(), at))
            return S_OK;
        const std::wstring &t = phone ? entries[at].second : entries[at].first;
        *out = new_string(t);
        // A null result is an error only if there was text to copy, since null also stands for the
        // empty string.
        return *out || t.empty() ? S_OK : E_OUTOFMEMORY;
    }

    HRESULT STDMETHODCALLTYPE get_length(VARIANT *out) override { return int_result(out, int32_t(entries.size())); }
    HRESULT STDMETHODCALLTYPE get_name(LONG i, BSTR *out) override { return text_at(i, out, false); }
    HRESULT STDMETHODCALLTYPE get_phone(LONG i, BSTR *out) override { return text_at(i, out, true); }
    HRESULT STDMETHODCALLTYPE put_phone(LONG i, BSTR number) override
    {
        size_t at = 0;
        if (!com_list_index(i, entries.size(), at))
            return S_OK;
        std::wstring text = bstr_text(number);
        // The list keeps what the entry holds: a refused number changes neither.
        if (!ras_entry_set_number(entries[at].first, text))
            return E_FAIL;
        entries[at].second = text;
        return S_OK;
    }
};

// The one object that all clients share. It is a member of the static server state, so Release
// never deletes it; its count starts at 0 and only tells com_server_idle whether a client still
// holds it.
struct zorv_object : dispatch_object<izorv> {
    LONG refs = 0;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **out) override
    {
        // Not its own identifier: only IDispatch crosses to the clients.
        return query_answer(static_cast<izorv *>(this), iid == IID_IDispatch || iid == IID_IUnknown, out);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(++refs); }
    ULONG STDMETHODCALLTYPE Release() override
    {
        // The floor keeps a surplus Release from making the count negative, after which
        // com_server_idle would no longer find it at 0.
        if (refs > 0)
            --refs;
        return ULONG(refs);
    }

    HRESULT STDMETHODCALLTYPE get_budget(LONG index, izorv_budget **out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        uint32_t slot = 0;
        // Clients count from 1: budget 1 is slot 0 and budget 10 is slot 9, while 0 and 11 are
        // refused.
        if (!com_budget_slot(index, slot))
            return E_INVALIDARG;
        auto *b = new (std::nothrow) budget_object(type_lib, slot);
        if (!b)
            return E_OUTOFMEMORY;
        *out = b;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_rasentry(izorv_rasentry **out) override
    {
        if (!out)
            return E_POINTER;
        // Each request builds a new object with a freshly read list, so a client sees entries
        // added later by asking again.
        auto *r = new (std::nothrow) rasentry_object(type_lib);
        *out = r;
        return r ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE get_key(BSTR section, BSTR key, BSTR *out) override
    {
        if (!out)
            return E_POINTER;
        *out = new_string(com_key_read(zorv_ini, bstr_text(section), bstr_text(key)));
        // A missing key is not an error: it comes back as an empty string, which SysAllocStringLen
        // still allocates. Null therefore means that memory ran out.
        return *out ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE put_key(BSTR section, BSTR key, BSTR value) override
    {
        // The document refuses texts it cannot store (line breaks, a key
        // that would read back differently): nothing is written then.
        return com_key_write(zorv_ini, bstr_text(section), bstr_text(key), bstr_text(value)) ? S_OK : E_INVALIDARG;
    }
};

struct class_factory : IClassFactory {
    LONG locks = 0;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **out) override
    {
        return query_answer(static_cast<IClassFactory *>(this), iid == IID_IClassFactory || iid == IID_IUnknown, out);
    }
    // Constant answers, because the factory is part of the static server state and is never freed.
    // A client that wants to hold the server uses LockServer, which is counted separately.
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 0; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown *, REFIID iid, void **out) override;
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override
    {
        if (lock)
            ++locks;
        else if (locks > 0)
            --locks;
        return S_OK;
    }
};

// Owns the type library reference; zorv.type_lib is a copy of the pointer without a reference of
// its own. A cookie of 0 means that no class object is registered.
struct server_state {
    class_factory factory;
    DWORD cookie = 0;
    ITypeLib *type_lib = nullptr;
    zorv_object zorv;
} server;

HRESULT STDMETHODCALLTYPE class_factory::CreateInstance(IUnknown *, REFIID iid, void **out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // The same two identifiers that zorv_object answers. Both are bases of izorv, so the one
    // pointer stored below serves either request.
    if (iid != IID_IUnknown && iid != IID_IDispatch)
        return E_NOINTERFACE;
    // This reference belongs to the client and keeps com_server_idle false until it is released.
    server.zorv.AddRef();
    *out = static_cast<izorv *>(&server.zorv);
    return S_OK;
}

std::wstring clsid_to_string(const CLSID &id)
{
    // The text takes 38 characters: 32 hex digits, 4 hyphens and 2 braces. With the NUL that is
    // 39.
    wchar_t text[40];
    swprintf(text, 40, L"{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", (unsigned long)id.Data1,
             unsigned(id.Data2), unsigned(id.Data3), id.Data4[0], id.Data4[1], id.Data4[2], id.Data4[3],
             id.Data4[4], id.Data4[5], id.Data4[6], id.Data4[7]);
    return text;
}

void com_register_class(const std::wstring &path, const CLSID &id, const std::wstring &progid,
                        const std::wstring &desc)
{
    const std::wstring c = clsid_to_string(id);
    const std::wstring v = progid + L".1";
    const std::wstring k = L"CLSID\\" + c;
    // COM runs LocalServer32 as a command line: the path is quoted, since
    // the install folder may hold blanks.
    const std::wstring command = L"\"" + path + L"\"";
    // Two names lead to the class: zorv.izorv and the versioned zorv.izorv.1, which CurVer names
    // as the current one. COM goes from a name to its CLSID key and from there to LocalServer32.
    const std::pair<std::wstring, std::wstring> keys[] = {
        {progid, progid},
        {progid + L"\\CurVer", v},
        {progid + L"\\CLSID", c},
        {v, progid},
        {v + L"\\CLSID", c},
        {k, desc},
        {k + L"\\LocalServer32", command},
        {k + L"\\InprocHandler", L"ole32.dll"},
        {k + L"\\ProgID", progid},
        {k + L"\\VersionIndependantProgID", progid},
        {k + L"\\Programmable", L""},
    };
    // The empty value name addresses the key's default value, which is where COM looks for these
    // entries.
    for (const auto &e : keys)
        reg_write_string(HKEY_CLASSES_ROOT, e.first, L"", e.second);
}

void com_unregister_class(const CLSID &id, const std::wstring &progid)
{
    const std::wstring c = L"CLSID\\" + clsid_to_string(id);
    const std::wstring v = progid + L".1";
    // Subkeys stand before their parents, because Windows NT's RegDeleteKey refuses a key that
    // still has subkeys. A new key in com_register_class needs its line here, ahead of its parent.
    const std::wstring keys[] = {
        c + L"\\LocalServer32", c + L"\\InprocHandler", c + L"\\ProgID", c + L"\\VersionIndependantProgID",
        c + L"\\Programmable", c + L"\\TypeLib", c, v + L"\\CLSID", v, progid + L"\\CurVer",
        progid + L"\\CLSID", progid,
    };
    for (const auto &k : keys)
        reg_delete_key(k, HKEY_CLASSES_ROOT);
}

} // namespace

HRESULT com_server_start(HINSTANCE instance)
{
    wchar_t path[MAX_PATH + 1] = {};
    DWORD n = aw_GetModuleFileName(instance, path, MAX_PATH);
    // A path that is too long comes back with the buffer size as its length, and older systems
    // leave it without a NUL. The length is therefore limited to 259 and the end is written by
    // hand.
    if (n >= MAX_PATH)
        n = MAX_PATH - 1;
    path[n] = 0;
    // LoadTypeLib takes a trailing number as the resource to load from the file: zorvwin.exe\1
    // means type library 1 inside the program.
    std::wstring lib_path = std::wstring(path) + L"\\1";
    if (FAILED(LoadTypeLib(lib_path.c_str(), &server.type_lib)))
        server.type_lib = nullptr;
    // Set before the class object is registered, since a client may call as soon as that is done.
    // If loading failed the pointer is null, and with_info answers E_NOTIMPL.
    server.zorv.type_lib = server.type_lib;
    com_register_class(path, clsid_zorv, prog_id, description);
    // REGCLS_MULTIPLEUSE lets this one registration serve every client, which is how they all come
    // to share the same object.
    HRESULT hr = CoRegisterClassObject(clsid_zorv, &server.factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE,
                                       &server.cookie);
    if (FAILED(hr)) {
        server.cookie = 0;
        dbg_printf("COM server: class registration failed (%08lx)\n", (unsigned long)hr);
    }
    return hr;
}

void com_server_stop()
{
    // Revoked before the library is released, so that no new client gets the factory in between.
    // Budget and entry objects still held by clients keep the library through their own
    // references.
    if (server.cookie)
        CoRevokeClassObject(server.cookie);
    server.cookie = 0;
    if (server.type_lib)
        server.type_lib->Release();
    server.type_lib = nullptr;
    server.zorv.type_lib = nullptr;
    com_unregister_class(clsid_zorv, prog_id);
}

bool com_server_idle()
{
    // Budget and entry objects do not count: a client's script engine may
    // keep temporaries of them to its end, and they work without the server
    // object.
    return server.zorv.refs == 0 && server.factory.locks == 0;
}

bool ras_entry_api_present()
{
    // -1 means not looked up yet; the first call stores 0 or 1 and later calls reuse it. The
    // library is not freed, so it stays loaded once found.
    static int present = -1;
    if (present < 0) {
        HMODULE m = aw_LoadLibrary(L"RASAPI32.DLL");
        present = m && GetProcAddress(m, "RasEnumEntriesA") && GetProcAddress(m, "RasGetEntryPropertiesA") &&
                  GetProcAddress(m, "RasSetEntryPropertiesA");
    }
    return present == 1;
}
