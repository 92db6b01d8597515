/*
 * Checks how the path of qvtech32.dll follows from the recorded module path, and how
 * KORAPOProcessLibrary loads that library, creates a process from it and lets both go. The module
 * path is shared state, so it has to be set before GetTechLibraryPath, Load or Create is called.
 * Each QvTechVariant stands for a folder in a different condition, from a working library to no
 * file at all. Leaks are caught through the test library's own "live" count and through whether
 * Windows still has the module loaded.
 */
#include "engine/KORAPOProcessLibrary.h"

#include "engine/KORTechLibraryPath.h"
#include "tests/support/QvTechFiles.h"
#include "platform/ScopedHandle.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

// Every test records a module path of its own and forgets it afterwards.
class KORAPOProcessLibraryTest : public testing::Test {
protected:
    void TearDown() override { SetModulePath(nullptr); }
};

// The size test must come first: for a text shorter than the tail the subtraction would wrap to a
// huge position and compare would throw.
bool EndsWith(const std::wstring& text, const std::wstring& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

TEST_F(KORAPOProcessLibraryTest, WithoutAModulePathTheHostFolderIsUsed) {
    SetModulePath(nullptr);
    std::wstring path;
    EXPECT_TRUE(GetTechLibraryPath(path));
    // The fallback is expected to be the Good variant's folder, so this test needs the working
    // library there.
    EXPECT_EQ(path, QvTechFolder(QvTechVariant::Good) + L"qvtech32.dll");
}

TEST_F(KORAPOProcessLibraryTest, TheLibraryIsLookedForBesideTheModule) {
    SetModulePath(QvTechModulePath(QvTechVariant::NoDestroy).c_str());
    std::wstring path;
    EXPECT_TRUE(GetTechLibraryPath(path));
    EXPECT_EQ(path, QvTechFolder(QvTechVariant::NoDestroy) + L"qvtech32.dll");
}

TEST_F(KORAPOProcessLibraryTest, AMissingFileGivesFalseAndStillThePath) {
    SetModulePath(QvTechModulePath(QvTechVariant::Missing).c_str());
    std::wstring path;
    EXPECT_FALSE(GetTechLibraryPath(path));
    // The result speaks only of whether the file exists; the path is filled in either way.
    EXPECT_EQ(path, QvTechFolder(QvTechVariant::Missing) + L"qvtech32.dll");
    KORAPOProcessLibrary library;
    EXPECT_FALSE(library.Load());
    EXPECT_FALSE(library.Create("KOR Gain"));
}

TEST_F(KORAPOProcessLibraryTest, APathTooLongForTheFolderFunctionsIsRefused) {
    // 3 + 300 + 8 makes 311 characters, well over MAX_PATH (260).
    const std::wstring longPath = L"C:\\" + std::wstring(300, L'a') + L"\\kor.dll";
    SetModulePath(longPath.c_str());
    // Starting with old text proves that a refusal empties the string, unlike a missing file,
    // which still yields a path.
    std::wstring path = L"old";
    EXPECT_FALSE(GetTechLibraryPath(path));
    EXPECT_TRUE(path.empty());
}

TEST_F(KORAPOProcessLibraryTest, AModulePathWithoutFolderStillGetsTheLibraryName) {
    SetModulePath(L"kor.dll");
    // A bare file name has the current folder as its folder: the answer is
    // whether the library is there.
    wchar_t previous[MAX_PATH];
    ASSERT_GT(GetCurrentDirectoryW(MAX_PATH, previous), 0u);
    for (const QvTechVariant variant : {QvTechVariant::Good, QvTechVariant::Missing}) {
        const bool present = variant == QvTechVariant::Good;
        SCOPED_TRACE(present);
        const std::wstring folder = QvTechFolder(variant);
        // The folder has to exist before it can become the current one. The result is ignored
        // because a folder that is already there serves as well.
        if (!present) CreateDirectoryW(folder.c_str(), nullptr);
        ASSERT_TRUE(SetCurrentDirectoryW(folder.c_str()));
        std::wstring path;
        EXPECT_EQ(GetTechLibraryPath(path), present);
        EXPECT_TRUE(EndsWith(path, L"qvtech32.dll"));
        // The current folder belongs to the whole process, and Windows will not remove a folder
        // while it is current, so this comes before the removal.
        ASSERT_TRUE(SetCurrentDirectoryW(previous));
        if (!present) RemoveDirectoryW(folder.c_str());
    }
}

TEST_F(KORAPOProcessLibraryTest, AFileThatIsNoLibraryDoesNotLoad) {
    SetModulePath(QvTechModulePath(QvTechVariant::NotLibrary).c_str());
    std::wstring path;
    EXPECT_TRUE(GetTechLibraryPath(path));  // the file is there
    KORAPOProcessLibrary library;
    EXPECT_FALSE(library.Load());
    EXPECT_FALSE(library.Create("KOR Gain"));
    EXPECT_EQ(library.GetProcess(), nullptr);
}

TEST_F(KORAPOProcessLibraryTest, ALibraryWithoutTheDestroyExportCreatesNothing) {
    SetModulePath(QvTechModulePath(QvTechVariant::NoDestroy).c_str());
    KORAPOProcessLibrary library;
    // Loading succeeds despite the missing export; only Create turns it into a failure.
    EXPECT_TRUE(library.Load());
    EXPECT_FALSE(library.Create("KOR Gain"));
    EXPECT_EQ(library.GetProcess(), nullptr);
    // The create export was never called, so nothing is left alive there.
    HMODULE module = GetModuleHandleW((QvTechFolder(QvTechVariant::NoDestroy) + L"qvtech32.dll").c_str());
    // GetModuleHandleW adds no reference, so the handle is good only while the library object
    // above keeps the module loaded.
    ASSERT_NE(module, nullptr);
    typedef LONG(WINAPI * QueryFn)(const char*);
    const QueryFn query = GetModuleExport<QueryFn>(module, "QvTechQuery");
    ASSERT_NE(query, nullptr);
    EXPECT_EQ(query("live"), 0);
}

// The two results are separate because Create can succeed while GetProcess gives null, as "KOR
// NullProcess" does.
struct CreateCase {
    const char* technologyId;
    bool created;
    bool hasProcess;
};

// Lets GoogleTest show a failing case by its id.
std::ostream& operator<<(std::ostream& out, const CreateCase& c) { return out << c.technologyId; }

class KORAPOProcessLibraryCreateTest : public KORAPOProcessLibraryTest,
                                       public testing::WithParamInterface<CreateCase> {};

TEST_P(KORAPOProcessLibraryCreateTest, AnswersWhatTheCreateExportAnswers) {
    const CreateCase& c = GetParam();
    SetModulePath(QvTechModulePath(QvTechVariant::Good).c_str());
    QvTechKnobs knobs;
    ASSERT_TRUE(knobs.IsLoaded());
    const LONG liveBefore = knobs.Query("live");
    {
        KORAPOProcessLibrary library;
        EXPECT_EQ(library.Create(c.technologyId), c.created);
        EXPECT_EQ(library.GetProcess() != nullptr, c.hasProcess);
        // "KOR Gain" raises the count by one; "KOR NullProcess" leaves it unchanged although
        // Create returned true.
        EXPECT_EQ(knobs.Query("live"), liveBefore + (c.hasProcess ? 1 : 0));
    }
    // Leaving the block destroyed the library object, which must end its process without a call to
    // Destroy.
    EXPECT_EQ(knobs.Query("live"), liveBefore);
}

// Ids are case-sensitive: "KOR Gain" is created and "kor gain" is refused.
INSTANTIATE_TEST_SUITE_P(Ids, KORAPOProcessLibraryCreateTest,
                         testing::Values(CreateCase{"KOR Gain", true, true}, CreateCase{"KOR Block64", true, true},
                                         CreateCase{"KOR InitFails", true, true},
                                         CreateCase{"KOR NullProcess", true, false},
                                         CreateCase{"KOR Refuse", false, false}, CreateCase{"kor gain", false, false},
                                         CreateCase{"", false, false}));

TEST_F(KORAPOProcessLibraryTest, CreateEndsThePreviousProcessAndDestroyEndsTheLast) {
    SetModulePath(QvTechModulePath(QvTechVariant::Good).c_str());
    QvTechKnobs knobs;
    const LONG liveBefore = knobs.Query("live");
    KORAPOProcessLibrary library;
    ASSERT_TRUE(library.Create("KOR Gain"));
    ASSERT_TRUE(library.Create("KOR Block64"));
    // One more than before, not two: the second Create ended the first process.
    EXPECT_EQ(knobs.Query("live"), liveBefore + 1);
    // A refused Create also costs the object the process it held.
    EXPECT_FALSE(library.Create("KOR Refuse"));
    EXPECT_EQ(library.GetProcess(), nullptr);
    EXPECT_EQ(knobs.Query("live"), liveBefore);
    ASSERT_TRUE(library.Create("KOR Gain"));
    library.Destroy();
    EXPECT_EQ(library.GetProcess(), nullptr);
    EXPECT_EQ(knobs.Query("live"), liveBefore);
    library.Destroy();  // nothing left to end
}

TEST_F(KORAPOProcessLibraryTest, EachObjectHoldsItsOwnLoadReference) {
    SetModulePath(QvTechModulePath(QvTechVariant::Good).c_str());
    const std::wstring file = QvTechFolder(QvTechVariant::Good) + L"qvtech32.dll";
    // The last check means something only if nobody else holds the library at the start.
    ASSERT_EQ(GetModuleHandleW(file.c_str()), nullptr) << "another test left the library loaded";
    {
        KORAPOProcessLibrary first;
        ASSERT_TRUE(first.Create("KOR Gain"));
        {
            // Going out of scope, this object gives back its own load reference; Windows unloads
            // the module only when the last one is gone.
            KORAPOProcessLibrary second;
            ASSERT_TRUE(second.Create("KOR Gain"));
        }
        // The first still runs its process in the loaded library.
        TechProcess* process = first.GetProcess();
        ASSERT_NE(process, nullptr);
        // Init runs code inside the library, so it would fail badly had the second object's end
        // unloaded it.
        EXPECT_TRUE(process->Init(2, 48000));
        EXPECT_NE(GetModuleHandleW(file.c_str()), nullptr);
    }
    EXPECT_EQ(GetModuleHandleW(file.c_str()), nullptr);
}
