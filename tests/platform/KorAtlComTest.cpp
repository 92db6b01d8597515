/*
 * Exercises object creation, COM maps, aggregation, class factories and smart pointers through
 * small classes defined here. Creating and destroying a widget writes the steps, with the module
 * lock count at that moment, into g_events, so a test can compare the exact order and not only the
 * final state. SetUp empties that log and requires a lock count of zero, and TearDown requires
 * zero again, so a leaked object or server lock fails the test that leaked it. The tests share
 * g_module through _pAtlModule, so a test that builds a second module has to restore that pointer
 * before it ends.
 */
#include "platform/KorAtlCom.h"

#include "platform/CBaseAudioProcessingObject.h"
#include "platform/CRegAPOProperties.h"
#include "platform/KorAtlBase.h"
#include "platform/KorAtlModule.h"
#include "tests/support/ScopedMta.h"

#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

// The interfaces stand at global scope, outside the unnamed namespace below, because
// __CRT_UUID_DECL specialises global templates and cannot do so from inside another namespace.
// Without those specialisations __uuidof would have no id to give for them.
struct IWidgetA : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Name(int* value) = 0;
};
__CRT_UUID_DECL(IWidgetA, 0x7A000001, 0x1111, 0x4222, 0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66)
struct ITestApoClass : public IUnknown {};
// ITestApoClass adds no methods. It only gives CTestApo an interface id of its own, which
// kApoRecord lists and the APO test reads back.
__CRT_UUID_DECL(ITestApoClass, 0x7A000003, 0x1111, 0x4222, 0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66)
struct IWidgetB : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Other(int* value) = 0;
};
__CRT_UUID_DECL(IWidgetB, 0x7A000002, 0x1111, 0x4222, 0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66)

namespace {

inline constexpr CLSID kWidgetClsid = {0x7A000010, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66}};
inline constexpr CLSID kSoloClsid = {0x7A000011, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66}};
// Must stay out of CTestModule's map: the test for unknown class ids relies on the lookup finding
// nothing.
inline constexpr CLSID kUnknownClsid = {0x7A000012, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66}};

// What happened, in order, with the module lock count at each step.
std::vector<std::string> g_events;

// Reads whichever module _pAtlModule points to at the time of the call, which need not be g_module
// while a second module is alive.
LONG ModuleLocks() { return _pAtlModule->GetLockCount(); }
// The count is read when the event happens, so the text freezes it: a constructor that runs with
// one lock held leaves "construct locks=1", whatever the count becomes later.
void Note(const std::string& what) { g_events.push_back(what + " locks=" + std::to_string(ModuleLocks())); }

// A shared base with a map of its own, which the final class chains to after
// its own entries, as the APO classes do.
class CWidgetBase : public CComObjectRootEx<CComMultiThreadModel>, public IPersist {
public:
    BEGIN_COM_MAP(CWidgetBase)
    COM_INTERFACE_ENTRY(IPersist)
    END_COM_MAP()
    HRESULT STDMETHODCALLTYPE GetClassID(CLSID* clsid) override {
        *clsid = kWidgetClsid;
        return S_OK;
    }
};

// Reaches IUnknown by three paths (IPersist, IWidgetA and IWidgetB), so one object has several
// distinct IUnknown addresses. That makes it a real check of COM identity, where a query for
// IUnknown has to give one address from any interface.
class CWidget : public CWidgetBase, public CComCoClass<CWidget, &kWidgetClsid>, public IWidgetA, public IWidgetB {
public:
    // IPersist is not listed here but comes from the chained base map, so a query for it fails if
    // the chain entry is dropped.
    BEGIN_COM_MAP(CWidget)
    COM_INTERFACE_ENTRY(IWidgetA)
    COM_INTERFACE_ENTRY(IWidgetB)
    COM_INTERFACE_ENTRY_CHAIN(CWidgetBase)
    END_COM_MAP()

    CWidget() { Note("construct"); }
    ~CWidget() { Note("destroy"); }
    // Runs after the constructor, once the object is complete; a failing HRESULT from here makes
    // the creation fail, as CFailing shows.
    HRESULT FinalConstruct() {
        Note("FinalConstruct");
        return S_OK;
    }
    void FinalRelease() { Note("FinalRelease"); }
    // Runs with true when a module with this class in its map is built and with false when that
    // module is destroyed. It logs bare text without a lock count, and the start-up test compares
    // exactly that text.
    static void WINAPI ObjectMain(bool starting) { g_events.push_back(starting ? "widget start" : "widget stop"); }

    // Name and Other write different numbers on different interfaces, 1 here and 2 there, while
    // CSolo's Name writes 3.
    HRESULT STDMETHODCALLTYPE Name(int* value) override {
        *value = 1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Other(int* value) override {
        *value = 2;
        return S_OK;
    }
};

// The counterpart to CWidget: it refuses aggregation and has no IWidgetB, so it serves the tests
// that need a creation or a query to be turned down.
class CSolo : public CComObjectRootEx<CComMultiThreadModel>, public CComCoClass<CSolo, &kSoloClsid>, public IWidgetA {
public:
    DECLARE_NOT_AGGREGATABLE(CSolo)
    BEGIN_COM_MAP(CSolo)
    COM_INTERFACE_ENTRY(IWidgetA)
    END_COM_MAP()
    static void WINAPI ObjectMain(bool starting) { g_events.push_back(starting ? "solo start" : "solo stop"); }
    HRESULT STDMETHODCALLTYPE Name(int* value) override {
        *value = 3;
        return S_OK;
    }
};

// The shape of an APO class: a shared base (object root, the APO base
// class, the system-effects interface) with its own map, and a final class
// with its class interface that chains to it.
inline constexpr CLSID kApoClsid = {0x7A000013, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66}};
// The template argument 1 gives the record room for one interface id, that of ITestApoClass, which
// is the entry at index 0 that the APO test checks.
constexpr CRegAPOProperties<1> kApoRecord(kApoClsid, L"Test APO", L"", 1, 0, __uuidof(ITestApoClass), 12, 1, 1, 1, 1,
                                          0xFFFFFFFF);

class CTestApoBase : public CComObjectRootEx<CComMultiThreadModel>,
                     public CBaseAudioProcessingObject,
                     public IAudioSystemEffects2 {
public:
    // IAudioSystemEffects needs an entry of its own although the class names only
    // IAudioSystemEffects2 as a base: a map answers just the ids it lists, not the interfaces
    // those derive from. The three audio processing interfaces come in through
    // CBaseAudioProcessingObject.
    BEGIN_COM_MAP(CTestApoBase)
    COM_INTERFACE_ENTRY(IAudioSystemEffects)
    COM_INTERFACE_ENTRY(IAudioSystemEffects2)
    COM_INTERFACE_ENTRY(IAudioProcessingObjectRT)
    COM_INTERFACE_ENTRY(IAudioProcessingObject)
    COM_INTERFACE_ENTRY(IAudioProcessingObjectConfiguration)
    END_COM_MAP()

    explicit CTestApoBase(const APO_REG_PROPERTIES* record) : CBaseAudioProcessingObject(record) {}
    HRESULT STDMETHODCALLTYPE GetLatency(HNSTIME* latency) override {
        *latency = 0;
        return S_OK;
    }
    void STDMETHODCALLTYPE APOProcess(UINT32, APO_CONNECTION_PROPERTY**, UINT32, APO_CONNECTION_PROPERTY**) override {}
    // An empty list is reported as a null pointer with a count of zero, so the caller has nothing
    // to free.
    HRESULT STDMETHODCALLTYPE GetEffectsList(LPGUID* effects, UINT* count, HANDLE) override {
        *effects = nullptr;
        *count = 0;
        return S_OK;
    }
    // Pure virtual, so the shared base cannot be created by itself and a final class has to supply
    // the value.
    virtual int GetAPOLocation() = 0;
};

class CTestApo : public CTestApoBase, public ITestApoClass, public CComCoClass<CTestApo, &kApoClsid> {
public:
    BEGIN_COM_MAP(CTestApo)
    COM_INTERFACE_ENTRY(ITestApoClass)
    COM_INTERFACE_ENTRY_CHAIN(CTestApoBase)
    END_COM_MAP()
    CTestApo() : CTestApoBase(&kApoRecord) {}
    int GetAPOLocation() override { return 2; }
};

// A module whose map holds the two classes that the class factory tests look up. CTestApo is left
// out, since its tests create it directly and not by class id.
class CTestModule : public CAtlDllModuleT<CTestModule> {
public:
    CTestModule() : CAtlDllModuleT(Map()) {}
    // The map is a static inside a function so that it is built on first use, which is when the
    // constructor hands it to the base class. Returning a reference to an array of two keeps the
    // length in the type; adding a class means changing that 2 as well.
    static const _ATL_OBJMAP_ENTRY (&Map())[2] {
        // The order matters: ObjectMain runs for CWidget first and CSolo second, and the start-up
        // test expects that sequence.
        static const _ATL_OBJMAP_ENTRY map[] = {AtlObjectMapEntry<CWidget>(0), AtlObjectMapEntry<CSolo>(0)};
        return map;
    }
};

// Has to be defined after g_events. Globals in one source file are built in order, and building
// the module runs the ObjectMain functions, which push into that vector. Destruction goes in
// reverse, so the vector is also still there when the stop calls arrive.
CTestModule g_module;

// A way for each creation step to fail.
enum class Failure {
    None,
    ConstructorHresult,
    ConstructorBadAlloc,
    ConstructorOther,
    FinalConstructResult,
    FinalConstructThrows
};

// Has no class id and does not derive from CComCoClass, so CreateFailing goes to CComCreator
// directly. The failure is a template argument because the creator constructs the object without
// passing it anything.
template <Failure F>
class CFailing : public CComObjectRootEx<CComMultiThreadModel>, public IWidgetA {
public:
    BEGIN_COM_MAP(CFailing)
    COM_INTERFACE_ENTRY(IWidgetA)
    END_COM_MAP()
    CFailing() {
        // The type thrown decides the result. E_ACCESSDENIED is thrown as an HRESULT, which is a
        // long, and comes back unchanged; bad_alloc becomes E_OUTOFMEMORY; 42 is an int, matches
        // neither and becomes E_FAIL.
        if (F == Failure::ConstructorHresult) throw E_ACCESSDENIED;
        if (F == Failure::ConstructorBadAlloc) throw std::bad_alloc();
        if (F == Failure::ConstructorOther) throw 42;
    }
    HRESULT FinalConstruct() {
        if (F == Failure::FinalConstructThrows) throw std::bad_alloc();
        return F == Failure::FinalConstructResult ? E_UNEXPECTED : S_OK;
    }
    HRESULT STDMETHODCALLTYPE Name(int* value) override {
        *value = 0;
        return S_OK;
    }
};

// The default id is one that CFailing answers; passing another id tests a query that fails after
// the object was built successfully.
template <Failure F>
HRESULT CreateFailing(REFIID iid = __uuidof(IWidgetA)) {
    CComPtr<IUnknown> made;
    const HRESULT hr =
        CComCreator<CComObject<CFailing<F>>>::CreateInstance(nullptr, iid, reinterpret_cast<void**>(&made));
    // Ties the pointer to the result in both directions: a failure must leave null, and a success
    // must leave an object. The smart pointer then releases that object on return.
    EXPECT_EQ(made == nullptr, FAILED(hr));
    return hr;
}

class KorAtlComTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_events.clear();
        // An assertion and not an expectation, because the absolute counts in the tests, such as 1
        // after one creation, mean nothing from another starting point.
        ASSERT_EQ(ModuleLocks(), 0);
    }
    void TearDown() override { EXPECT_EQ(ModuleLocks(), 0) << "every object and server lock gave back its count"; }
};

TEST_F(KorAtlComTest, ObjectMainRanInMapOrderAtStart) {
    // The module object was built before main; this test reads what its
    // constructor did through a fresh module of the same map.
    {
        std::vector<std::string> before;
        before.swap(g_events);
        {
            // A second module takes _pAtlModule for its life; put it back after.
            CTestModule second;
            // The inner block ends the second module's life between the two comparisons, so the
            // start and stop calls are checked apart. Clearing the log after the first comparison
            // keeps the start entries out of the second.
            EXPECT_EQ(g_events, (std::vector<std::string>{"widget start", "solo start"}));
            g_events.clear();
        }
        EXPECT_EQ(g_events, (std::vector<std::string>{"widget stop", "solo stop"}));
    }
    _pAtlModule = &g_module;
}

TEST_F(KorAtlComTest, CountsAndIdentityFromEveryInterface) {
    CComPtr<IWidgetA> a;
    ASSERT_EQ(CWidget::CreateInstance(&a), S_OK);
    EXPECT_EQ(ModuleLocks(), 1);
    // Creation left one reference, held by a, so AddRef gives 2 and Release gives back 1.
    EXPECT_EQ(a->AddRef(), 2u);
    EXPECT_EQ(a->Release(), 1u);

    CComQIPtr<IWidgetB> b(a);
    CComQIPtr<IPersist> persist(a);
    ASSERT_TRUE(b != nullptr);
    ASSERT_TRUE(persist != nullptr) << "found through the chained base map";
    CLSID clsid{};
    EXPECT_EQ(persist->GetClassID(&clsid), S_OK);
    EXPECT_TRUE(clsid == kWidgetClsid);
    CComQIPtr<IClassFactory> none(a);
    EXPECT_TRUE(none == nullptr);
    // Starts as a value that is not null, so the check below proves that the failed query wrote
    // null and did not merely leave the pointer alone.
    void* raw = reinterpret_cast<void*>(1);
    EXPECT_EQ(a->QueryInterface(__uuidof(IClassFactory), &raw), E_NOINTERFACE);
    EXPECT_EQ(raw, nullptr);
    EXPECT_EQ(a->QueryInterface(__uuidof(IWidgetA), nullptr), E_POINTER);

    // Converting to IUnknown* here picks a different base of the same object for each pointer, so
    // the addresses can differ. Only asking through QueryInterface, as the loop does, gives the
    // one address that stands for the object.
    IUnknown* fromInterface[] = {a, b, persist};
    CComQIPtr<IUnknown> identity(a);
    CComPtr<IUnknown> first;
    ASSERT_EQ(a.QueryInterface(&first), S_OK);
    for (IUnknown* from : fromInterface) {
        CComPtr<IUnknown> unknown;
        ASSERT_EQ(from->QueryInterface(__uuidof(IUnknown), reinterpret_cast<void**>(&unknown)), S_OK);
        EXPECT_EQ(static_cast<IUnknown*>(unknown), static_cast<IUnknown*>(first));
    }
    // a, b, persist, identity, first: five references.
    EXPECT_EQ(a->AddRef(), 6u);
    a->Release();
}

TEST_F(KorAtlComTest, FinalReleaseThenDestructorThenModuleUnlock) {
    {
        CComPtr<IWidgetA> a;
        ASSERT_EQ(CWidget::CreateInstance(&a), S_OK);
    }
    // The module is locked before the constructor runs and unlocked after the destructor, which is
    // why the first and last entries both show 1. Unlocking earlier would let the module report
    // that it can unload while the object's code is still running.
    EXPECT_EQ(g_events, (std::vector<std::string>{"construct locks=1", "FinalConstruct locks=1", "FinalRelease locks=1",
                                                  "destroy locks=1"}));
    EXPECT_EQ(ModuleLocks(), 0);
}

TEST_F(KorAtlComTest, EveryCreationFailureLeavesNoObject) {
    EXPECT_EQ(CreateFailing<Failure::None>(), S_OK);
    // Construction succeeds here and only the final query fails, so the creator has to destroy a
    // finished object; the lock count below shows whether it did.
    EXPECT_EQ(CreateFailing<Failure::None>(__uuidof(IWidgetB)), E_NOINTERFACE);
    EXPECT_EQ(CreateFailing<Failure::ConstructorHresult>(), E_ACCESSDENIED);
    EXPECT_EQ(CreateFailing<Failure::ConstructorBadAlloc>(), E_OUTOFMEMORY);
    EXPECT_EQ(CreateFailing<Failure::ConstructorOther>(), E_FAIL);
    EXPECT_EQ(CreateFailing<Failure::FinalConstructResult>(), E_UNEXPECTED);
    EXPECT_EQ(CreateFailing<Failure::FinalConstructThrows>(), E_OUTOFMEMORY);
    EXPECT_EQ(ModuleLocks(), 0);
    EXPECT_EQ((CComCreator<CComObject<CFailing<Failure::None>>>::CreateInstance(nullptr, __uuidof(IWidgetA), nullptr)),
              E_POINTER);
}

// An outer object that aggregates a widget and hands out the widget's
// interfaces as its own.
class Outer final : public IUnknown {
public:
    // Answers IUnknown with itself and passes other ids to the inner object. The test keeps Outer
    // on the stack, so Release only counts and never deletes. While the inner object is being
    // created, inner is still null and a query gets E_NOINTERFACE.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** result) override {
        if (iid == __uuidof(IUnknown)) {
            *result = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        return inner ? inner->QueryInterface(iid, result) : E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++references); }
    ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--references); }

    LONG references = 1;
    CComPtr<IUnknown> inner;  // the aggregate's own IUnknown
};

TEST_F(KorAtlComTest, AnAggregateAnswersAsItsOuterObject) {
    Outer outer;
    // Aggregation asks for IUnknown: that is the inner object's own one, which counts on the inner
    // object. It is the only reference that keeps the inner object alive, so outer.references
    // stays at 1.
    ASSERT_EQ(
        CWidget::_CreatorClass::CreateInstance(&outer, __uuidof(IUnknown), reinterpret_cast<void**>(&outer.inner)),
        S_OK);
    EXPECT_EQ(ModuleLocks(), 1);
    EXPECT_EQ(outer.references, 1) << "the inner object's own count";
    {
        CComPtr<IWidgetB> b;
        ASSERT_EQ(outer.QueryInterface(__uuidof(IWidgetB), reinterpret_cast<void**>(&b)), S_OK);
        EXPECT_EQ(outer.references, 2) << "a delegating interface counts on the outer object";
        CComPtr<IUnknown> unknown;
        // The round trip matters: b belongs to the inner object, yet its IUnknown has to be the
        // outer one, or a client could tell the two objects apart.
        ASSERT_EQ(b->QueryInterface(__uuidof(IUnknown), reinterpret_cast<void**>(&unknown)), S_OK);
        EXPECT_EQ(static_cast<IUnknown*>(unknown), static_cast<IUnknown*>(&outer));
        CComPtr<IPersist> persist;
        EXPECT_EQ(b->QueryInterface(__uuidof(IPersist), reinterpret_cast<void**>(&persist)), S_OK);
        CWidget* widget = static_cast<CWidget*>(static_cast<IWidgetB*>(b));
        EXPECT_EQ(widget->GetControllingUnknown(), static_cast<IUnknown*>(&outer));
    }
    EXPECT_EQ(outer.references, 1);
    // Comes after the block above has released the interfaces. They count on the outer object and
    // do not keep the inner one alive, so dropping inner first would leave them pointing at a
    // destroyed object.
    outer.inner = nullptr;
    EXPECT_EQ(ModuleLocks(), 0);
    EXPECT_EQ(g_events.back(), "destroy locks=1");

    Outer refused;
    CComPtr<IUnknown> none;
    EXPECT_EQ(CSolo::_CreatorClass::CreateInstance(&refused, __uuidof(IUnknown), reinterpret_cast<void**>(&none)),
              CLASS_E_NOAGGREGATION);
}

TEST_F(KorAtlComTest, QueryingPointerAsksEveryAssignedObject) {
    CComPtr<IWidgetA> a;
    ASSERT_EQ(CWidget::CreateInstance(&a), S_OK);
    CComPtr<IWidgetA> solo;
    ASSERT_EQ(CSolo::CreateInstance(&solo), S_OK);
    CComQIPtr<IWidgetB> b;
    // The cast to IUnknown* hides the real type, so the assignment has to query for IWidgetB. The
    // next one shows that a failed query still drops the reference held before.
    b = static_cast<IUnknown*>(a);
    EXPECT_TRUE(b != nullptr);
    b = static_cast<IUnknown*>(solo);
    EXPECT_TRUE(b == nullptr) << "the solo class has no IWidgetB; the old reference is gone";
    CComQIPtr<IWidgetA> same(a);
    // Self-assignment must neither lose the reference nor take an extra one. The count of 4
    // further down would be off by one in either case.
    same = static_cast<IUnknown*>(same);  // itself, through IUnknown
    EXPECT_EQ(static_cast<IWidgetA*>(same), static_cast<IWidgetA*>(a));
    CComQIPtr<IWidgetA> copy(same);
    EXPECT_EQ(a->AddRef(), 4u) << "a, same, copy and this call";
    a->Release();
    CComQIPtr<IWidgetA> empty(static_cast<IUnknown*>(nullptr));
    EXPECT_TRUE(empty == nullptr);
}

TEST_F(KorAtlComTest, AnApoShapedClassAnswersEveryInterfaceAlone) {
    CComPtr<ITestApoClass> apo;
    ASSERT_EQ(CTestApo::CreateInstance(&apo), S_OK);
    CComQIPtr<IUnknown> identity(apo);
    CComQIPtr<IAudioSystemEffects> effects(apo);
    CComQIPtr<IAudioSystemEffects2> effects2(apo);
    CComQIPtr<IAudioProcessingObjectRT> rt(apo);
    CComQIPtr<IAudioProcessingObject> object(apo);
    CComQIPtr<IAudioProcessingObjectConfiguration> configuration(apo);
    IUnknown* all[] = {apo, effects, effects2, rt, object, configuration};
    for (IUnknown* from : all) {
        ASSERT_TRUE(from != nullptr);
        CComPtr<IUnknown> unknown;
        ASSERT_EQ(from->QueryInterface(__uuidof(IUnknown), reinterpret_cast<void**>(&unknown)), S_OK);
        EXPECT_EQ(static_cast<IUnknown*>(unknown), static_cast<IUnknown*>(identity));
    }
    // The record is a copy allocated for the caller, who has to free it with CoTaskMemFree.
    APO_REG_PROPERTIES* record = nullptr;
    ASSERT_EQ(object->GetRegistrationProperties(&record), S_OK);
    EXPECT_TRUE(record->iidAPOInterfaceList[0] == __uuidof(ITestApoClass));
    CoTaskMemFree(record);
    EXPECT_EQ(rt->CalcOutputFrames(480), 480u);
    // Nothing has locked the object for processing, so unlocking it is refused.
    EXPECT_EQ(configuration->UnlockForProcess(), APOERR_ALREADY_UNLOCKED);
    // Seven pointers refer to the object by now, but the module counts objects and not references,
    // so the count is 1.
    EXPECT_EQ(ModuleLocks(), 1);
}

TEST_F(KorAtlComTest, AnApoShapedClassAggregates) {
    Outer outer;
    ASSERT_EQ(
        CTestApo::_CreatorClass::CreateInstance(&outer, __uuidof(IUnknown), reinterpret_cast<void**>(&outer.inner)),
        S_OK);
    CComPtr<IAudioProcessingObjectRT> rt;
    ASSERT_EQ(outer.QueryInterface(__uuidof(IAudioProcessingObjectRT), reinterpret_cast<void**>(&rt)), S_OK);
    CComPtr<IUnknown> unknown;
    ASSERT_EQ(rt->QueryInterface(__uuidof(IUnknown), reinterpret_cast<void**>(&unknown)), S_OK);
    EXPECT_EQ(static_cast<IUnknown*>(unknown), static_cast<IUnknown*>(&outer));
    // The interface goes before the inner object that implements it. Both rt and unknown were
    // counted on outer, so its count is back at 1 only if the two releases reached it.
    rt = nullptr;
    unknown = nullptr;
    outer.inner = nullptr;
    EXPECT_EQ(outer.references, 1);
}

TEST_F(KorAtlComTest, AStandAloneObjectControlsItself) {
    CComPtr<IWidgetA> a;
    ASSERT_EQ(CWidget::CreateInstance(&a), S_OK);
    CWidget* widget = static_cast<CWidget*>(static_cast<IWidgetA*>(a));
    // With no outer object the controlling unknown is the object's own identity, which here is the
    // address of IWidgetA, the first entry in CWidget's map.
    EXPECT_EQ(widget->GetControllingUnknown(), static_cast<IUnknown*>(static_cast<IWidgetA*>(a)));
}

TEST_F(KorAtlComTest, ClassFactoryCreatesLocksAndRefusesBadAggregation) {
    CComPtr<IClassFactory> factory;
    ASSERT_EQ(g_module.DllGetClassObject(kWidgetClsid, __uuidof(IClassFactory), reinterpret_cast<void**>(&factory)),
              S_OK);
    EXPECT_EQ(ModuleLocks(), 1) << "the class object holds the module";
    EXPECT_EQ(g_module.DllCanUnloadNow(), S_FALSE);
    {
        CComPtr<IWidgetA> a;
        EXPECT_EQ(factory->CreateInstance(nullptr, __uuidof(IWidgetA), reinterpret_cast<void**>(&a)), S_OK);
        EXPECT_EQ(ModuleLocks(), 2);
        Outer outer;
        CComPtr<IWidgetA> wrong;
        // With an outer object only IUnknown may be asked for, because the outer object needs the
        // inner one's own IUnknown to control its life. The same call with IUnknown succeeds just
        // below, and outer.inner releases that object at the end of the block.
        EXPECT_EQ(factory->CreateInstance(&outer, __uuidof(IWidgetA), reinterpret_cast<void**>(&wrong)),
                  CLASS_E_NOAGGREGATION);
        EXPECT_TRUE(wrong == nullptr);
        EXPECT_EQ(factory->CreateInstance(&outer, __uuidof(IUnknown), reinterpret_cast<void**>(&outer.inner)), S_OK);
        EXPECT_EQ(factory->CreateInstance(nullptr, __uuidof(IWidgetA), nullptr), E_POINTER);
    }
    // Traced from here: the factory holds 1 and this lock makes 2; dropping the factory leaves 1,
    // which is the lock alone.
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    factory = nullptr;
    EXPECT_EQ(ModuleLocks(), 1) << "the server lock outlives the factory";
    EXPECT_EQ(g_module.DllCanUnloadNow(), S_FALSE);
    ASSERT_EQ(g_module.DllGetClassObject(kSoloClsid, __uuidof(IClassFactory), reinterpret_cast<void**>(&factory)),
              S_OK);
    // Unlocks through the factory of another class. That works because the server lock is counted
    // on the module and not on the factory that took it.
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    Outer outer;
    CComPtr<IUnknown> none;
    EXPECT_EQ(factory->CreateInstance(&outer, __uuidof(IUnknown), reinterpret_cast<void**>(&none)),
              CLASS_E_NOAGGREGATION);
    factory = nullptr;
    EXPECT_EQ(g_module.DllCanUnloadNow(), S_OK);
}

TEST_F(KorAtlComTest, UnknownClassIdAndNullResult) {
    // Not null at first, so the null check shows that the failed lookup cleared the result.
    void* raw = reinterpret_cast<void*>(1);
    EXPECT_EQ(g_module.DllGetClassObject(kUnknownClsid, __uuidof(IClassFactory), &raw), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(raw, nullptr);
    EXPECT_EQ(g_module.DllGetClassObject(kWidgetClsid, __uuidof(IClassFactory), nullptr), E_POINTER);
    EXPECT_EQ(g_module.DllGetClassObject(kWidgetClsid, __uuidof(IWidgetA), &raw), E_NOINTERFACE);
    EXPECT_EQ(raw, nullptr);
}

TEST_F(KorAtlComTest, GlobalInterfaceTable) {
    // Declared first so that it is destroyed last, after the COM pointers below have been
    // released.
    ScopedMta mta;
    EXPECT_EQ(g_module.GetGITPtr(nullptr), E_POINTER);
    CComPtr<IGlobalInterfaceTable> git;
    ASSERT_EQ(g_module.GetGITPtr(&git), S_OK);
    CComPtr<IWidgetA> a;
    ASSERT_EQ(CWidget::CreateInstance(&a), S_OK);
    DWORD cookie = 0;
    // IUnknown: the test interfaces have no proxy to marshal them with.
    CComQIPtr<IUnknown> identity(a);
    ASSERT_EQ(git->RegisterInterfaceInGlobal(identity, __uuidof(IUnknown), &cookie), S_OK);
    CComPtr<IUnknown> back;
    ASSERT_EQ(git->GetInterfaceFromGlobal(cookie, __uuidof(IUnknown), reinterpret_cast<void**>(&back)), S_OK);
    EXPECT_EQ(static_cast<IUnknown*>(back), static_cast<IUnknown*>(identity));
    // The table holds a reference of its own while the cookie is registered. Without this call the
    // widget would outlive the test and TearDown would find a lock count of 1.
    EXPECT_EQ(git->RevokeInterfaceFromGlobal(cookie), S_OK);
}

TEST_F(KorAtlComTest, ObjectLockIsReentrant) {
    CComObject<CWidget>* widget = nullptr;
    CComPtr<IWidgetA> a;
    ASSERT_EQ(CWidget::CreateInstance(&a), S_OK);
    // Goes down one class at a time with static_cast, which adjusts the address at each step as
    // multiple inheritance requires. The last step holds only because the widget was created
    // without an outer object; an aggregated one is wrapped in a different class.
    widget = static_cast<CComObject<CWidget>*>(static_cast<CWidget*>(static_cast<IWidgetA*>(a)));
    widget->Lock();
    // The second Lock comes from the thread that already holds the lock, and a lock that is not
    // reentrant would not return from it.
    widget->Lock();
    widget->Unlock();
    widget->Unlock();
}

}  // namespace
