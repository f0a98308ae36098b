// The automation server's class object in process, where a client reaches
// the registered factory directly: LockServer counts (a script cannot call
// it, and Wine's proxy of a local server's factory does not forward it), the
// server that is idle once the last client lets go and asks nothing of any
// window then, and the class registration that lives from start to stop.
// Scripts drive the members end to end in desktop/com_server_e2e_test.py.
#include "desktop/com_server.h"

#include "lib/reg_key.h"

#include <gtest/gtest.h>
#include <ole2.h>
#include <windows.h>

#include <string>

#include "zorv_tlb.h"

namespace {

const CLSID clsid_zorv = {0xc70867f8, 0xb81d, 0x4486, {0x86, 0x90, 0x1c, 0xef, 0xa3, 0xd6, 0x13, 0x07}};
const std::wstring clsid_key = L"CLSID\\{C70867F8-B81D-4486-8690-1CEFA3D61307}";

bool key_exists(const std::wstring &path)
{
    reg_key k;
    return k.open(HKEY_CLASSES_ROOT, path, KEY_READ);
}

// A WM_CLOSE waiting for any window of this thread.
bool close_posted()
{
    MSG m;
    return PeekMessageW(&m, nullptr, WM_CLOSE, WM_CLOSE, PM_REMOVE) != 0;
}

struct com_server_test : ::testing::Test {
    IClassFactory *factory = nullptr;

    void SetUp() override
    {
        ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr)));
        ASSERT_EQ(com_server_start(GetModuleHandleW(nullptr)), S_OK);
        ASSERT_EQ(CoGetClassObject(clsid_zorv, CLSCTX_LOCAL_SERVER, nullptr, IID_IClassFactory,
                                   reinterpret_cast<void **>(&factory)),
                  S_OK);
    }
    void TearDown() override
    {
        if (factory)
            factory->Release();
        com_server_stop();
        OleUninitialize();
    }
};

TEST_F(com_server_test, lock_server_counts_its_locks)
{
    EXPECT_TRUE(com_server_idle());
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    EXPECT_FALSE(com_server_idle()) << "two locks, one unlock";
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    EXPECT_TRUE(com_server_idle());
    EXPECT_FALSE(close_posted()) << "the last unlock posts nothing";
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    EXPECT_TRUE(com_server_idle()) << "an unlock without a lock counts nothing";
}

TEST_F(com_server_test, one_shared_object_holds_the_server)
{
    IUnknown *a = nullptr, *b = nullptr;
    IDispatch *d = nullptr;
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IClassFactory, reinterpret_cast<void **>(&a)), E_NOINTERFACE);
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void **>(&a)), S_OK);
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void **>(&b)), S_OK);
    EXPECT_EQ(a, b) << "every client gets the one object";
    void *own = nullptr;
    EXPECT_EQ(a->QueryInterface(__uuidof(izorv), &own), E_NOINTERFACE);
    ASSERT_EQ(a->QueryInterface(IID_IDispatch, reinterpret_cast<void **>(&d)), S_OK);
    // This test program has no type library: no dispatch.
    DISPID id = 0;
    LPOLESTR name = const_cast<LPOLESTR>(L"budget");
    EXPECT_EQ(d->GetIDsOfNames(IID_NULL, &name, 1, 0, &id), E_NOTIMPL);
    UINT count = 0;
    EXPECT_EQ(d->GetTypeInfoCount(&count), E_NOTIMPL);
    d->Release();
    b->Release();
    EXPECT_FALSE(com_server_idle());
    a->Release();
    EXPECT_TRUE(com_server_idle());
    EXPECT_FALSE(close_posted()) << "the last release posts nothing";
    EXPECT_EQ(a->Release(), 0u) << "never below 0";
}

TEST_F(com_server_test, registration_lives_from_start_to_stop)
{
    reg_key k;
    ASSERT_TRUE(k.open(HKEY_CLASSES_ROOT, clsid_key + L"\\LocalServer32", KEY_READ));
    std::wstring command;
    ASSERT_TRUE(k.get_string(L"", command));
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    EXPECT_EQ(command, L"\"" + std::wstring(self) + L"\"") << "quoted: the install folder may hold blanks";
    reg_key_close(k);
    for (const wchar_t *sub : {L"\\InprocHandler", L"\\ProgID", L"\\VersionIndependantProgID", L"\\Programmable"})
        EXPECT_TRUE(key_exists(clsid_key + sub)) << sub;
    ASSERT_TRUE(k.open(HKEY_CLASSES_ROOT, L"zorv.izorv\\CurVer", KEY_READ));
    std::wstring cur;
    EXPECT_TRUE(k.get_string(L"", cur));
    EXPECT_EQ(cur, L"zorv.izorv.1");
    reg_key_close(k);
    factory->Release();
    factory = nullptr;
    com_server_stop();
    for (const std::wstring &gone : {clsid_key, std::wstring(L"zorv.izorv"), std::wstring(L"zorv.izorv.1")})
        EXPECT_FALSE(key_exists(gone)) << gone.c_str();
    IClassFactory *again = nullptr;
    EXPECT_NE(CoGetClassObject(clsid_zorv, CLSCTX_LOCAL_SERVER, nullptr, IID_IClassFactory,
                               reinterpret_cast<void **>(&again)),
              S_OK);
    if (again)
        again->Release();
    ASSERT_EQ(com_server_start(GetModuleHandleW(nullptr)), S_OK); // for TearDown
}

} // namespace
