/*
 * Checks that CComPtr takes and drops references at the right moments: in construction,
 * assignment, raw hand-over, out-parameters, COM activation and vector storage. The tests point it
 * at a counting object and compare the count with the number of pointers that should hold it.
 * Where destructors are under test, the pointers live in an inner block and the object outside it,
 * so the count can still be read once they are gone. The activation test adds a factory that COM
 * calls within the process and that hands out a counting object it owns.
 */
#include "platform/KorAtlBase.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

// A COM object on the stack that counts its references and never deletes
// itself: the test owns it and reads the count after each step. It starts
// with no reference; Dead() tells whether a Release brought it to zero.
class Counted final : public IPersist {
public:
    // Only a granted request raises the count. A refused one clears the result, so the caller
    // never keeps a stale pointer.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** result) override {
        if (!result) return E_POINTER;
        if (iid == __uuidof(IUnknown) || iid == __uuidof(IPersist)) {
            *result = static_cast<IPersist*>(this);
            AddRef();
            return S_OK;
        }
        *result = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++references); }
    // The count is signed, so one Release too many shows as -1. Only the step from 1 to 0 adds a
    // death.
    ULONG STDMETHODCALLTYPE Release() override {
        --references;
        if (references == 0) ++deaths;
        return static_cast<ULONG>(references);
    }
    HRESULT STDMETHODCALLTYPE GetClassID(CLSID* clsid) override {
        *clsid = CLSID_NULL;
        return S_OK;
    }

    LONG references = 0;
    // Can pass 1, since a test may reference the object again after it has dropped to zero.
    int deaths = 0;
};

TEST(CComPtrTest, ConstructionCountsAndDestructionReleases) {
    Counted object;
    {
        CComPtr<IPersist> empty;
        CComPtr<IPersist> null(nullptr);
        EXPECT_TRUE(!empty);
        EXPECT_TRUE(null == nullptr);
        CComPtr<IPersist> a(&object);
        EXPECT_EQ(object.references, 1);
        CComPtr<IPersist> b(a);
        EXPECT_EQ(object.references, 2);
        CComPtr<IPersist> c(std::move(b));
        EXPECT_EQ(object.references, 2) << "a move hands the reference over";
        EXPECT_TRUE(b == nullptr);
        EXPECT_TRUE(c == &object);
        EXPECT_TRUE(a == c);
        EXPECT_FALSE(a != &object);
        EXPECT_EQ(static_cast<IPersist*>(a), &object);
    }
    // Only a and c still held a reference at the end of the block, so the count goes 2, 1, 0 and
    // the object dies once.
    EXPECT_EQ(object.references, 0);
    EXPECT_EQ(object.deaths, 1);
}

TEST(CComPtrTest, AssignmentReleasesTheOldAndKeepsSelfAssignmentAlive) {
    Counted first;
    Counted second;
    CComPtr<IPersist> a(&first);
    CComPtr<IPersist> b(&second);

    a = b;
    EXPECT_EQ(first.references, 0);
    EXPECT_EQ(first.deaths, 1);
    EXPECT_EQ(second.references, 2);

    // The only reference assigned to itself must not pass through zero.
    b = nullptr;
    ASSERT_EQ(second.references, 1);
    // The count alone would hide a mistake: releasing before adding goes 1, 0, 1 and ends at the
    // right number. The death counter records the visit to zero.
    const int deaths = second.deaths;
    a = a;
    a = static_cast<IPersist*>(a);
    a = std::move(a);
    EXPECT_EQ(second.references, 1);
    EXPECT_EQ(second.deaths, deaths);

    CComPtr<IPersist> c(&first);
    a = std::move(c);
    // The move drops the reference to second and takes over the one c held, so first stays at 1.
    EXPECT_EQ(second.references, 0);
    EXPECT_EQ(first.references, 1);
    EXPECT_TRUE(c == nullptr);

    // Reassigning in a loop neither leaks nor over-releases.
    for (int i = 0; i < 10; ++i) {
        // Even rounds assign second and odd rounds first. The last round is i = 9, so first ends
        // with the one reference.
        a = (i % 2) ? static_cast<IPersist*>(&first) : static_cast<IPersist*>(&second);
    }
    EXPECT_EQ(first.references, 1);
    EXPECT_EQ(second.references, 0);
    a = nullptr;
    EXPECT_EQ(first.references, 0);
}

TEST(CComPtrTest, AttachAdoptsAndDetachGivesUp) {
    Counted first;
    Counted second;
    first.AddRef();  // a reference made for the pointer, as a creator hands it out
    CComPtr<IPersist> a;
    a.Attach(&first);
    EXPECT_EQ(first.references, 1) << "Attach adds no reference";

    second.AddRef();
    a.Attach(&second);
    EXPECT_EQ(first.references, 0) << "Attach releases the old one";
    EXPECT_EQ(second.references, 1);

    IPersist* raw = a.Detach();
    EXPECT_EQ(raw, &second);
    EXPECT_TRUE(a == nullptr);
    EXPECT_EQ(second.references, 1) << "Detach releases nothing";
    // The detached reference is still owed a release. Giving it back to the pointer lets the next
    // call drop it from 1 to 0.
    a.Attach(raw);
    a.Release();
    EXPECT_TRUE(a == nullptr);
    EXPECT_EQ(second.references, 0);
    a.Release();  // empty: nothing happens
    EXPECT_EQ(second.deaths, 1);
}

TEST(CComPtrTest, OutParameterCopyToAndQueryInterface) {
    Counted object;
    CComPtr<IUnknown> unknown;
    // The address of the pointer serves as the raw interface slot. QueryInterface has already
    // counted the reference it writes there, so counting again would give 2.
    ASSERT_EQ(object.QueryInterface(__uuidof(IUnknown), reinterpret_cast<void**>(&unknown)), S_OK);
    EXPECT_EQ(object.references, 1) << "the out-parameter adopts the reference";

    CComPtr<IPersist> persist;
    EXPECT_EQ(unknown.QueryInterface(&persist), S_OK);
    EXPECT_EQ(object.references, 2);
    // The address 1 is a marker that is never dereferenced. Finding null afterwards proves that
    // the failed call wrote the out-parameter.
    IClassFactory* factory = reinterpret_cast<IClassFactory*>(1);
    EXPECT_EQ(unknown.QueryInterface(&factory), E_NOINTERFACE);
    EXPECT_EQ(factory, nullptr);
    // The interface is named explicitly because a bare nullptr gives the template nothing to
    // deduce it from.
    EXPECT_EQ(unknown.QueryInterface<IPersist>(nullptr), E_POINTER);
    CComPtr<IUnknown> empty;
    IPersist* none = reinterpret_cast<IPersist*>(1);
    EXPECT_EQ(empty.QueryInterface(&none), E_POINTER);
    EXPECT_EQ(none, nullptr);

    IPersist* copy = nullptr;
    EXPECT_EQ(persist.CopyTo(&copy), S_OK);
    EXPECT_EQ(copy, &object);
    EXPECT_EQ(object.references, 3);
    // CopyTo gave the raw pointer a reference of its own. Dropping it by hand returns the count
    // from 3 to 2, which the last check relies on.
    copy->Release();
    EXPECT_EQ(persist.CopyTo(nullptr), E_POINTER);
    CComPtr<IPersist> nothing;
    copy = reinterpret_cast<IPersist*>(1);
    EXPECT_EQ(nothing.CopyTo(&copy), S_OK);
    EXPECT_EQ(copy, nullptr);

    CLSID id;
    EXPECT_EQ(persist->GetClassID(&id), S_OK);
    EXPECT_EQ(object.references, 2) << "calls through the pointer count nothing";
}

#ifdef NDEBUG
// operator& is for empty pointers; in a release build a misuse still leaks
// nothing.
TEST(CComPtrTest, AddressOfAHeldPointerReleasesItFirst) {
    Counted object;
    CComPtr<IPersist> a(&object);
    IPersist** slot = &a;
    EXPECT_EQ(*slot, nullptr);
    EXPECT_EQ(object.references, 0);
}
#endif

// A class object registered in this process for a class id of its own.
class CountedFactory final : public IClassFactory {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** result) override {
        if (!result) return E_POINTER;
        if (iid == __uuidof(IUnknown) || iid == __uuidof(IClassFactory)) {
            *result = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        *result = nullptr;
        return E_NOINTERFACE;
    }
    // The factory is a local variable of the test, so its reference calls return fixed numbers and
    // control no lifetime.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    // The result is cleared before aggregation is refused, so both failures leave null. Success
    // returns the one member object, not a new one, which lets the test compare its address and
    // read its count.
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** result) override {
        if (!result) return E_POINTER;
        *result = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        return object.QueryInterface(iid, result);
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

    Counted object;
};

TEST(CComPtrTest, CoCreateInstanceHoldsTheNewObject) {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    CLSID clsid;
    // A fresh id keeps the test clear of classes registered on the machine.
    ASSERT_EQ(CoCreateGuid(&clsid), S_OK);
    CountedFactory factory;
    DWORD cookie = 0;
    ASSERT_EQ(CoRegisterClassObject(clsid, &factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
    {
        CComPtr<IPersist> created;
        EXPECT_EQ(created.CoCreateInstance(clsid), S_OK);
        EXPECT_TRUE(created == &factory.object);
        // Whatever references activation took on the way must be gone again, leaving only the one
        // that created holds.
        EXPECT_EQ(factory.object.references, 1);

        CComPtr<IPersist> missing;
        CLSID unknown;
        ASSERT_EQ(CoCreateGuid(&unknown), S_OK);
        EXPECT_TRUE(FAILED(missing.CoCreateInstance(unknown, nullptr, CLSCTX_INPROC_SERVER)));
        EXPECT_TRUE(missing == nullptr);
        Counted outer;
        EXPECT_EQ(missing.CoCreateInstance(clsid, &outer), CLASS_E_NOAGGREGATION);
        EXPECT_TRUE(missing == nullptr);
    }
    // The block has released created while COM was still initialized. The revocation must then
    // come before CoUninitialize and before factory leaves scope.
    EXPECT_EQ(factory.object.references, 0);
    CoRevokeClassObject(cookie);
    CoUninitialize();
}

// The pointer sits in standard containers, which move and copy it around.
TEST(CComPtrTest, ContainersKeepTheCountRight) {
    Counted object;
    {
        std::vector<CComPtr<IPersist>> pointers;
        // The vector reserves nothing, so it relocates its elements as it grows. A relocation that
        // lost or doubled a reference would miss 20.
        for (int i = 0; i < 20; ++i) pointers.emplace_back(&object);
        EXPECT_EQ(object.references, 20);
        // Erasing the first five shifts the other fifteen down by assignment and destroys the five
        // left at the tail: 20 - 5 = 15. The copy below then adds fifteen more.
        pointers.erase(pointers.begin(), pointers.begin() + 5);
        EXPECT_EQ(object.references, 15);
        std::vector<CComPtr<IPersist>> copy = pointers;
        EXPECT_EQ(object.references, 30);
    }
    EXPECT_EQ(object.references, 0);
}

}  // namespace
