/*
 * Tests the update reply's TAR reader, mostly through the response stream that libcurl's chunks
 * pass through, and sometimes by calling consume directly. reader_run couples a real transaction
 * with a stream whose header state borrows it, and records each completed entry (relative to the
 * installation folder) and each progress report. A test builds a reply body, feeds it in chunks of
 * chosen sizes, commits, and then compares the folder, the completion order and the reader's
 * variant index (0 header, 1 data, 2 padding). Forwarding backends wrap the staged backend to make
 * writes fail or to record flushes. The fixture starts from a fresh folder and fails if staged
 * data is left behind.
 */
#include "update/tar_reader.hpp"

#include "app/installation_paths.hpp"
#include "install_hooks/install_hooks.hpp"
#include "transaction/transaction_backend.hpp"
#include "platform/unique_resource.hpp"
#include "update/post_install_hooks.hpp"
#include "testing/update/installation_test_support.hpp"
#include "testing/update/reply_spec_test_support.hpp"
#include "update/update_response_stream.hpp"
#include "testing/update/update_test_server.hpp"

#include "testing/file_bytes.hpp"
#include "testing/transaction/forwarding_transaction_backend.hpp"
#include "testing/case_name.hpp"
#include "testing/folder_snapshot.hpp"
#include "testing/product_keys.hpp"
#include "testing/progress_report.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <tuple>

namespace quen::um::executables::updater {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace test_support;

// Short, as the tables spell dozens of entries.
constexpr auto& entry = test_support::archive_entry;

// A reply run through the reader as libcurl would deliver it, inside a real
// transaction of its own.
class reader_run {
public:
    // stream_ is declared last, so folder, the record lists and transaction_ already exist when it
    // is built and when its callbacks first run. The progress callback appends every report, and
    // the header state borrows transaction_ for the whole run.
    reader_run()
        : stream_{0,
                  [this](std::int32_t status, std::uint64_t current, std::uint64_t total) {
                      progress.push_back({status, current, total});
                  },
                  tar_header_state{{}, &transaction_, [this](const fs::path& target, transaction& t) {
                                       // The reader must hand the completion callback the same
                                       // transaction that its state borrows, not a copy or another
                                       // transaction.
                                       ASSERT_EQ(&t, &transaction_);
                                       // Kept relative and in generic form, so an entry written as
                                       // "sub\back.bin" is recorded as "sub/back.bin", and the
                                       // tables can list names with forward slashes.
                                       completed.push_back(target.lexically_relative(folder).generic_string());
                                       if (on_complete) {
                                           on_complete(target);
                                       }
                                   }, {}}}
    {
    }

    // Chunks of these sizes, the last one repeated until the body ends.
    void feed(const std::string& body, std::vector<std::size_t> sizes, std::int64_t content_length = -1)
    {
        // sizes must not be empty. The index is clamped to the last size, so sizes {300} on a
        // 700-byte body gives chunks of 300, 300 and 100, and the last chunk is cut to what is
        // left.
        std::size_t offset = 0;
        for (std::size_t i = 0; offset < body.size(); ++i) {
            const std::size_t size = std::min(sizes[std::min(i, sizes.size() - 1)], body.size() - offset);
            feed_chunk(std::string_view(body).substr(offset, size), content_length);
            offset += size;
        }
    }

    // With the default length of -1, progress reports an all-ones total, as the one-chunk test
    // expects. A given length, such as 512, is reported as the total.
    void feed_chunk(std::string_view chunk, std::int64_t content_length = -1)
    {
        // The stream must take each chunk whole. A count below the chunk's size would mean that
        // bytes were left unread.
        ASSERT_EQ(consume_response_chunk(&stream_, std::span<const char>(chunk.data(), chunk.size()), content_length),
                  chunk.size());
    }

    bool commit() { return transaction_.commit(); }
    transaction& open_transaction() { return transaction_; }
    // The index follows the variant's order: 0 header, 1 data, 2 padding.
    const tar_reader_state& state() const { return stream_.state; }

    // Requires an installation path. The fixture's SetUp has already made a fresh folder by the
    // time a reader_run is built inside a test.
    const fs::path folder = *get_target_installation_path();
    std::vector<std::string> completed;
    std::vector<progress_report> progress;
    std::function<void(const fs::path&)> on_complete;

private:
    transaction transaction_;
    update_response_stream stream_;
};

// Defaults to the ustar format of the tarfile tool, the plain case that most tests use.
json archive(const std::vector<json>& entries, const std::string& tool = "tarfile", const std::string& format = "ustar")
{
    return test_support::archive_part(entries, tool, format);
}

class TarReader : public testing::Test {
protected:
    void SetUp() override { folder = test_support::fresh_installation_folder(); }
    // Both committed and abandoned transactions must clear their staging, so every test also
    // checks cleanup.
    void TearDown() override { EXPECT_FALSE(test_support::staged_data_left()); }

    fs::path folder;
};

TEST_F(TarReader, HeaderArrivingInChunksOf1And300And211IsReadAtItsLastByte)
{
    const std::string body = test_support::make_reply_body(json::array({archive({entry("a.bin", 700, 1)})}));
    reader_run run;
    // 1 byte, then 300 more: 301 bytes sit in the header buffer, under one block, so no header is
    // read yet.
    run.feed_chunk(std::string_view(body).substr(0, 1));
    run.feed_chunk(std::string_view(body).substr(1, 300));
    EXPECT_EQ(run.state().index(), 0u) << "a header of 301 bytes is not read yet";
    // 301 + 211 = 512: the buffered block is complete, and its size field of 700 opens the data
    // state.
    run.feed_chunk(std::string_view(body).substr(301, 211));
    ASSERT_EQ(run.state().index(), 1u) << "the 512th byte completes the header";
    EXPECT_EQ(std::get<tar_data_state>(run.state()).data_remaining, 700u);
    // The rest holds the data, its padding to 1024 and the end blocks, fed in 1000-byte chunks.
    run.feed(body.substr(512), {1000});
    ASSERT_TRUE(run.commit());
    EXPECT_EQ(file_bytes(folder / "a.bin"), test_pattern(700, 1));
    EXPECT_EQ(run.completed, std::vector<std::string>{"a.bin"});
}

// Archives that other tools wrote, in every format, read in chunks that cut
// headers, data and padding at every kind of place.
using archive_case = std::tuple<std::string /*tool*/, std::string /*format*/, std::size_t /*chunk*/>;

class ArchivesOfOtherTools : public TarReader, public testing::WithParamInterface<archive_case> {};

TEST_P(ArchivesOfOtherTools, InstallEveryFileWithItsBytes)
{
    const auto& [tool, format, chunk] = GetParam();
    // Sizes around one block test the padding: 1 and 511 pad to 512, 512 pads to nothing, and 513
    // pads to 1024 with 511 bytes of padding.
    const std::vector<std::pair<std::string, std::size_t>> files{
        {"s1.bin", 1}, {"s511.bin", 511}, {"s512.bin", 512}, {"s513.bin", 513}, {"s1024.bin", 1024}};
    // Three size-0 entries: an empty file, a folder and a name that already exists. None of them
    // opens a file, so kept.bin keeps its pre-written bytes and no folder "d" appears.
    std::vector<json> entries{entry("empty.bin", 0, 0), {{"name", "d"}, {"type", "dir"}}, entry("kept.bin", 0, 0)};
    int seed = 10;
    for (const auto& [name, size] : files) {
        entries.push_back(entry(name, size, seed++));
    }
    const std::string body = test_support::make_reply_body(json::array({archive(entries, tool, format)}));
    test_support::write_bytes(folder / "kept.bin", "before");

    reader_run run;
    run.feed(body, {chunk});
    ASSERT_TRUE(run.commit());

    seed = 10;
    std::vector<std::string> names;
    for (const auto& [name, size] : files) {
        EXPECT_EQ(file_bytes(folder / name), test_pattern(size, seed++)) << name;
        names.push_back(name);
    }
    EXPECT_EQ(run.completed, names) << "size-0 entries, the folder entry included, complete nothing";
    EXPECT_EQ(file_bytes(folder / "kept.bin"), "before");
    EXPECT_FALSE(fs::exists(folder / "empty.bin"));
    EXPECT_FALSE(fs::exists(folder / "d"));
}

// 2 tools by 3 formats by 5 chunk sizes gives 30 cases, named like "gnutar_pax_chunk211". A 1-byte
// chunk cuts every header, and 211 cuts at places that do not fall on a block boundary.
INSTANTIATE_TEST_SUITE_P(, ArchivesOfOtherTools,
                         testing::Combine(testing::Values("tarfile", "gnutar"), testing::Values("ustar", "gnu", "pax"),
                                          testing::Values(std::size_t{1}, std::size_t{211}, std::size_t{512},
                                                          std::size_t{16384}, std::size_t{1} << 20)),
                         [](const auto& info) {
                             return std::get<0>(info.param) + "_" + std::get<1>(info.param) + "_chunk" +
                                 std::to_string(std::get<2>(info.param));
                         });

// The reader does not interpret extended headers. A pax header and a GNU long-name entry are
// written as ordinary files of their own size, under the names their headers carry.
TEST_F(TarReader, ExtraHeadersOfPaxAndGnuAreReadAsFilesOfTheirSize)
{
    const std::string long_name(120, 'n');
    const std::string body = test_support::make_reply_body(json::array(
        {archive({{{"name", "a.bin"}, {"size", 600}, {"seed", 1}, {"pax_comment", "hello"}}}, "tarfile", "pax")}));
    const std::string gnu_body =
        test_support::make_reply_body(json::array({archive({entry(long_name, 700, 2)}, "tarfile", "gnu")}));

    reader_run pax;
    pax.feed(body, {333});
    ASSERT_TRUE(pax.commit());
    EXPECT_EQ(file_bytes(folder / "a.bin"), test_pattern(600, 1));
    const std::string pax_header = file_bytes(folder / "@PaxHeader");
    EXPECT_NE(pax_header.find("comment=hello"), std::string::npos) << pax_header;
    // The completion records the target as the entry spells it, "././@PaxHeader", while the file
    // is read back from folder / "@PaxHeader".
    EXPECT_EQ(pax.completed, (std::vector<std::string>{"././@PaxHeader", "a.bin"}));

    reader_run gnu;
    gnu.feed(gnu_body, {333});
    ASSERT_TRUE(gnu.commit());
    // The long-name entry's data is the name with its terminating NUL. The real entry's header
    // holds only the first 100 characters.
    EXPECT_EQ(file_bytes(folder / "@LongLink"), long_name + '\0');
    // The entry's own header holds the name cut to its field.
    EXPECT_EQ(file_bytes(folder / long_name.substr(0, 100)), test_pattern(700, 2));
}

TEST_F(TarReader, EntriesInOneChunkCompleteInOrderEachBeforeTheNextIsOpened)
{
    const std::string body = test_support::make_reply_body(
        json::array({archive({entry("one.bin", 100, 1), entry("two.bin", 600, 2), entry("three.bin", 5, 3)})}));
    reader_run run;
    std::vector<std::string> seen_next;
    // Runs inside the completion callback. The completed file must already be readable through the
    // transaction, and the next entry must not yet be, because advance opens an entry only after
    // the previous one is complete.
    run.on_complete = [&](const fs::path& target) {
        // What the transaction holds when the hook runs: this file, not the next one.
        EXPECT_TRUE(run.open_transaction().open_file_for_reading(target)) << target.string();
        const std::map<fs::path, fs::path> next{{"one.bin", "two.bin"}, {"two.bin", "three.bin"}};
        if (const auto found = next.find(target.filename()); found != next.end()) {
            if (run.open_transaction().open_file_for_reading(folder / found->second)) {
                seen_next.push_back(found->second.string());
            }
        }
    };
    run.feed_chunk(body);
    EXPECT_EQ(run.completed, (std::vector<std::string>{"one.bin", "two.bin", "three.bin"}));
    EXPECT_TRUE(seen_next.empty());
    // One chunk gives exactly one progress report: the body's size against the all-ones total of
    // an unknown length.
    EXPECT_EQ(run.progress, (std::vector<progress_report>{{updating, body.size(), ~std::uint64_t{0}}}));
    ASSERT_TRUE(run.commit());
    EXPECT_EQ(file_bytes(folder / "two.bin"), test_pattern(600, 2));
}

TEST_F(TarReader, RefusedNamesAndMissingSubFoldersAreSkippedAndTheNextEntryIsWritten)
{
    fs::create_directories(folder / "sub");
    // Names that leave the folder or are rooted are refused, while a missing sub-folder only fails
    // to open. In both cases nothing is written, the entry's data is passed over, and the reader
    // goes on to the next header.
    const std::string body = test_support::make_reply_body(json::array({archive({
        entry("../escaped.bin", 10, 1),
        entry("sub/../../escaped2.bin", 10, 2),
        entry("/rooted.bin", 10, 3),
        entry("\\rooted2.bin", 10, 4),
        entry("C:/drive.bin", 10, 5),
        entry("C:drive2.bin", 10, 6),
        entry("missing/file.bin", 10, 7),
        entry("sub\\back.bin", 10, 8),
        entry("sub/forward.bin", 10, 9),
    })}));
    reader_run run;
    run.feed(body, {700});
    ASSERT_TRUE(run.commit());
    // Both separators work inside a name, and only the entries in the existing "sub" folder
    // complete.
    EXPECT_EQ(run.completed, (std::vector<std::string>{"sub/back.bin", "sub/forward.bin"}));
    EXPECT_EQ(file_bytes(folder / "sub" / "back.bin"), test_pattern(10, 8));
    EXPECT_EQ(file_bytes(folder / "sub" / "forward.bin"), test_pattern(10, 9));
    // The folder holds nothing but "sub" and its two files, so no skipped entry left a stray file
    // or folder behind.
    EXPECT_EQ(listing(folder), std::vector<std::string>{"sub/"});
    EXPECT_FALSE(fs::exists(folder.parent_path() / "escaped.bin"));
    EXPECT_FALSE(fs::exists(folder.parent_path() / "escaped2.bin"));
    EXPECT_FALSE(fs::exists("C:/rooted.bin"));
    EXPECT_FALSE(fs::exists("C:/drive.bin"));
}

// A name that Windows alters or forbids, between two plain entries: it
// writes nothing, a file that its altered form names keeps its bytes, and
// the entries around it install.
struct altered_name_case : test_support::named_case {
    // The name placed between two plain entries, each given 600 bytes.
    const char* entry_name;
    // Pre-written as "installed" when set, so the snapshot proves that a refused name cannot
    // overwrite the file that its altered form reaches.
    const char* reached; // the installed file that a Win32 call on the name would reach, or null
    // True only for names that install as written, under the same name.
    bool written;
};

class TarReaderNames : public TarReader, public testing::WithParamInterface<altered_name_case> {};

TEST_P(TarReaderNames, RefusedNameWritesNothingAndTheRestInstalls)
{
    const auto& c = GetParam();
    fs::create_directories(folder / "sub");
    if (c.reached != nullptr) {
        test_support::write_bytes(folder / c.reached, "installed");
    }
    // The expected snapshot is this one plus the two plain files, and the entry itself only when
    // it is written.
    const auto before = test_support::take_folder_snapshot(folder);
    const std::string body = test_support::make_reply_body(json::array(
        {archive({entry("new1.bin", 700, 1), entry(c.entry_name, 600, 2), entry("new2.bin", 300, 3)})}));
    reader_run run;
    run.feed(body, {1000});
    // Even when a name is refused, its 600 bytes and their padding must be skipped exactly, or the
    // reader would never reach the end blocks.
    ASSERT_TRUE(reached_end_of_archive(run.state()));
    ASSERT_TRUE(run.commit()) << GetLastError();

    auto expected = before;
    expected[L"new1.bin"] = test_pattern(700, 1);
    expected[L"new2.bin"] = test_pattern(300, 3);
    std::vector<std::string> completed{"new1.bin", "new2.bin"};
    if (c.written) {
        // Keyed with backslashes, as the snapshot spells paths on Windows.
        expected[fs::path(c.entry_name).make_preferred().wstring()] = test_pattern(600, 2);
        completed.insert(completed.begin() + 1, c.entry_name);
    }
    EXPECT_EQ(test_support::take_folder_snapshot(folder), expected);
    EXPECT_EQ(run.completed, completed);
}

// Covers trailing dots and blanks that Windows strips, device names with or without an extension,
// characters that Win32 forbids, an alternate stream after a colon, and the staging folder in any
// letter case.
INSTANTIATE_TEST_SUITE_P(
    , TarReaderNames,
    testing::Values(altered_name_case{"Plain", "plain.bin", "plain.bin", true},
                    altered_name_case{"PlainInSubFolder", "sub/plain.bin", "sub/plain.bin", true},
                    altered_name_case{"PlainWithDotsInside", "a..b.bin", nullptr, true},
                    altered_name_case{"TrailingDot", "a.bin.", "a.bin", false},
                    altered_name_case{"TrailingBlank", "kept.bin ", "kept.bin", false},
                    altered_name_case{"FolderWithTrailingDot", "sub./x.bin", "sub/x.bin", false},
                    altered_name_case{"FolderWithTrailingBlank", "sub /x.bin", "sub/x.bin", false},
                    altered_name_case{"DotsAndBlankAsFolder", ".. /x.bin", nullptr, false},
                    altered_name_case{"ThreeDots", "...", nullptr, false},
                    altered_name_case{"Nul", "NUL", nullptr, false},
                    altered_name_case{"ConWithExtension", "con.txt", nullptr, false},
                    altered_name_case{"Com1", "COM1", nullptr, false},
                    altered_name_case{"Lpt9InSubFolder", "sub/lpt9.log", nullptr, false},
                    altered_name_case{"ConsoleOut", "CONOUT$", nullptr, false},
                    altered_name_case{"Star", "a*b", nullptr, false},
                    altered_name_case{"Question", "a?b", nullptr, false},
                    altered_name_case{"Colon", "a.bin:stream", "a.bin", false},
                    altered_name_case{"Pipe", "a|b", nullptr, false},
                    altered_name_case{"AngleBrackets", "a<b>", nullptr, false},
                    altered_name_case{"Quote", "a\"b", nullptr, false},
                    altered_name_case{"ControlCharacter", "a\x01b", nullptr, false},
                    altered_name_case{"StagingFolder", ".transactions", nullptr, false},
                    altered_name_case{"InStagingFolder", ".transactions/x.bin", nullptr, false},
                    altered_name_case{"InStagingFolderOtherCase", ".Transactions/x.bin", nullptr, false}),
    test_support::case_name());

TEST_F(TarReader, NothingAfterTheEndOfTheArchiveIsReadOrKept)
{
    const std::string first = test_support::make_reply_body(json::array({archive({entry("first.bin", 10, 1)})}));
    const std::string second = test_support::make_reply_body(json::array({archive({entry("second.bin", 10, 2)})}));
    reader_run run;
    // A second complete archive and 1 MiB of pattern follow the first archive's end, fed in
    // 4096-byte chunks. None of it is written.
    run.feed(first + second + test_pattern(1 << 20, 3), {4096});
    EXPECT_TRUE(reached_end_of_archive(run.state()));
    ASSERT_TRUE(run.commit());
    EXPECT_EQ(listing(folder), std::vector<std::string>{"first.bin"});
    ASSERT_EQ(run.state().index(), 0u);
    // After the end, the buffer keeps only the first zero block. It does not grow with the bytes
    // that are ignored.
    EXPECT_LE(std::get<tar_header_state>(run.state()).buffer.size(), tar_block_size);
}

TEST_F(TarReader, OneZeroBlockWritesNothingAndReportsEveryChunk)
{
    reader_run run;
    // 512 zero bytes in 100-byte chunks: five full chunks and one of 12. The zero block ends the
    // archive at once.
    run.feed(std::string(512, '\0'), {100}, 512);
    ASSERT_TRUE(run.commit());
    EXPECT_TRUE(run.completed.empty());
    EXPECT_TRUE(listing(folder).empty());
    // Progress is cumulative and still reported for every chunk after the end: 100 through 500,
    // then 512, each against the given length of 512.
    EXPECT_EQ(run.progress, (std::vector<progress_report>{{updating, 100, 512},
                                                          {updating, 200, 512},
                                                          {updating, 300, 512},
                                                          {updating, 400, 512},
                                                          {updating, 500, 512},
                                                          {updating, 512, 512}}));
}

TEST_F(TarReader, SizeFieldIsOctalAfterWhiteSpaceUpToTheFirstOtherByte)
{
    // Leading white space is skipped, and digits are read up to the first byte that is not 0 to 7.
    // So "  \t12 9" and "129" both give octal 12, that is 10. An empty field or "x12" gives 0, and
    // "17777777777" gives 2^31 - 1.
    const std::vector<std::pair<std::string, std::uint64_t>> cases{
        {"00000000012", 10}, {"  \t12 9", 10}, {"129", 10}, {"", 0}, {"x12", 0}, {"17777777777", 0x7FFFFFFF}};
    for (const auto& [field, expected] : cases) {
        const std::string block = test_support::make_reply_body(
            json::array({{{"raw_header", {{"name", "f.bin"}, {"size_field", field}}}}}));
        transaction t;
        const auto state = consume(tar_header_state{{}, &t, {}, {}}, std::span<const char>(block.data(), block.size()));
        // A size of 0 passes through the data and padding states with 0 left in each, so one call
        // ends back in the header state.
        if (expected == 0) {
            // Nothing to write or skip: straight on to the next header.
            EXPECT_EQ(state.index(), 0u) << field;
            continue;
        }
        ASSERT_EQ(state.index(), 1u) << field;
        const auto& data = std::get<tar_data_state>(state);
        EXPECT_EQ(data.data_remaining, expected) << field;
        // The data is padded to whole blocks: 10 becomes 512, and 2^31 - 1 becomes 2^31.
        EXPECT_EQ(data.padded_remaining, (expected + 511) / 512 * 512) << field;
    }
}

TEST_F(TarReader, SizeOf2To31OrMoreEndsTheUpdate)
{
    const std::string block =
        test_support::make_reply_body(json::array({{{"header", {{"name", "huge.bin"}, {"size", 1ull << 31}}}}}));
    reader_run run;
    EXPECT_THROW(run.feed_chunk(block), std::runtime_error);
}

// Other writers' base-256 form: the high bit of the field's first byte,
// whatever follows, and however small the number it holds.
TEST_F(TarReader, SizeFieldInBase256FormCountsAs2To31OrMore)
{
    // Each field's first byte has its high bit set, so each counts as too large, whatever value
    // the bytes after it hold.
    for (const char* size_hex : {"800000000000000000000400", "80", "ff0000000000000000000000", "c00000000000000000000001"}) {
        const std::string block = test_support::make_reply_body(
            json::array({{{"raw_header", {{"name", "f.bin"}, {"size_hex", size_hex}}}}}));
        transaction t;
        EXPECT_THROW(consume(tar_header_state{{}, &t, {}, {}}, std::span<const char>(block.data(), block.size())),
                     std::runtime_error)
            << size_hex;
    }
}

// A backend whose files cannot be written, so every WriteFile fails.
class read_only_files_backend final : public test_support::forwarding_transaction_backend {
public:
    using forwarding_transaction_backend::forwarding_transaction_backend;
    // The inner backend creates and stages the file, but the reader is handed a read-only handle
    // to it. The handle is valid, so the entry is not skipped, and its first WriteFile fails.
    unique_hfile create_file_for_writing(const fs::path& path, fs::path& lands_at) override
    {
        inner().create_file_for_writing(path, lands_at);
        return inner().open_file_for_reading(lands_at);
    }
};

TEST_F(TarReader, FailedWriteEndsTheUpdateWithWriteFile)
{
    const std::string body = test_support::make_reply_body(json::array({archive({entry("a.bin", 100, 1)})}));
    transaction t(std::make_unique<read_only_files_backend>(make_staged_transaction_backend({})));
    try {
        consume(tar_header_state{{}, &t, {}, {}}, std::span<const char>(body.data(), body.size()));
        ADD_FAILURE() << "no error";
    } catch (const fs::filesystem_error& e) {
        EXPECT_NE(std::string(e.what()).find("WriteFile"), std::string::npos) << e.what();
        // The error carries the target as folder plus entry name, not the staging location.
        EXPECT_EQ(e.path1(), folder / "a.bin");
    }
}

// A backend that notes how much of the file had been written at each flush
// that the reader asks for.
class flush_recording_backend final : public test_support::forwarding_transaction_backend {
public:
    using forwarding_transaction_backend::forwarding_transaction_backend;
    // Before forwarding each flush, opens the staged file and records its size at that moment.
    bool flush_file(const fs::path& path) override
    {
        LARGE_INTEGER size{};
        const unique_hfile staged = inner().open_file_for_reading(path);
        EXPECT_TRUE(staged && GetFileSizeEx(staged.get(), &size)) << GetLastError();
        flushed_sizes.push_back(static_cast<std::uint64_t>(size.QuadPart));
        return inner().flush_file(path);
    }
    std::vector<std::uint64_t> flushed_sizes;
};

// One ustar header that the reader understands: the name and the size.
std::string tar_header(const std::string& name, std::uint64_t size)
{
    std::string block(tar_block_size, '\0');
    block.replace(0, name.size(), name);
    // Eleven zero-padded octal digits at the size field's offset, for example "00000000005" for 5.
    // The zeros left in the block end the field. No checksum is written, since the reader reads
    // none.
    const std::string octal = fmt::format("{:011o}", size);
    block.replace(124, octal.size(), octal);
    return block;
}

// An entry larger than the step is flushed part-way as it grows, each time
// another step has been written, and once more when it is complete; a small
// one only then. Whatever came after a part-way flush still reaches the
// installed file whole.
TEST_F(TarReader, ALargeEntryIsFlushedPartWayAsItGrowsAndInstallsWhole)
{
    constexpr std::size_t chunk = 16384; // as libcurl hands it over
    // Each step is counted from the write that set off the previous flush,
    // which may overshoot it by up to a chunk: room for two of them.
    const std::uint64_t big_size = 2 * tar_part_flush_bytes + 2 * chunk + 4099;
    std::string big(static_cast<std::size_t>(big_size), '\0');
    for (std::size_t i = 0; i < big.size(); ++i) {
        // Varied bytes, so a misplaced or repeated part shows up in the final comparison.
        big[i] = static_cast<char>((i * 131) >> 7);
    }
    std::string body = tar_header("big.bin", big_size) + big;
    // Pads the big entry to a block boundary, here 509 bytes.
    body.resize(body.size() + (tar_block_size - big_size % tar_block_size) % tar_block_size, '\0');
    body += tar_header("small.bin", 5) + std::string("small") + std::string(tar_block_size - 5, '\0');
    // Two zero blocks end the archive. The reader stops at the first of them.
    body += std::string(2 * tar_block_size, '\0');

    auto backend = std::make_unique<flush_recording_backend>(make_staged_transaction_backend({}));
    flush_recording_backend& recorded = *backend;
    transaction t(std::move(backend));
    tar_reader_state state = tar_header_state{{}, &t, [](const fs::path&, transaction&) {}, {}};
    for (std::size_t offset = 0; offset < body.size(); offset += chunk) {
        const auto piece = std::span<const char>(body.data() + offset, std::min(chunk, body.size() - offset));
        // Moves the current alternative into its own consume overload and keeps the state it
        // returns for the next 16384-byte piece.
        state = std::visit([&piece](auto& current) { return consume(std::move(current), piece); }, state);
    }
    ASSERT_TRUE(reached_end_of_archive(state));

    // Expects two part-way flushes of big.bin, one when it completes and one for small.bin. That
    // is four, because the part-way check only runs while data remains.
    ASSERT_EQ(recorded.flushed_sizes.size(), 4U);
    std::uint64_t previous = 0;
    for (std::size_t part = 0; part < 2; ++part) {
        const std::uint64_t grown = recorded.flushed_sizes[part] - previous;
        // Each part-way flush sees at least one step more than the previous one, and less than a
        // step plus one chunk, since the count is checked only after each whole write.
        EXPECT_GE(grown, tar_part_flush_bytes) << part;
        EXPECT_LT(grown, tar_part_flush_bytes + chunk) << part;
        previous = recorded.flushed_sizes[part];
    }
    EXPECT_EQ(recorded.flushed_sizes[2], big_size);
    EXPECT_EQ(recorded.flushed_sizes[3], 5U);
    ASSERT_TRUE(t.commit()) << GetLastError();
    EXPECT_TRUE(file_bytes(folder / "big.bin") == big) << "the large file differs from its entry";
    EXPECT_EQ(file_bytes(folder / "small.bin"), "small");
}

TEST_F(TarReader, ReplyCutInsideAnEntryLeavesItOpenAndIncomplete)
{
    const std::string body = test_support::make_reply_body(json::array({archive({entry("a.bin", 2000, 1)})}));
    {
        reader_run run;
        // The header and the first 1000 of 2000 data bytes, in 300-byte chunks: the reader stops
        // inside the data state, and no entry completes.
        run.feed(body.substr(0, 512 + 1000), {300});
        EXPECT_FALSE(reached_end_of_archive(run.state()));
        EXPECT_TRUE(run.completed.empty());
    }
    // reader_run and its uncommitted transaction are destroyed at the end of the block above, and
    // nothing reaches the folder.
    EXPECT_TRUE(listing(folder).empty()) << "an abandoned transaction leaves nothing";
}

class PostInstallHooks : public TarReader {
protected:
    void SetUp() override
    {
        // The hooks use the apartment that start-up enters for the process.
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        TarReader::SetUp();
        // Removes the product keys and the shortcut both before and after each test, so that a
        // previous run cannot make a hook look as if it had run.
        clean();
    }
    void TearDown() override
    {
        clean();
        TarReader::TearDown();
        CoUninitialize();
    }
    static void clean()
    {
        test_support::remove_product_keys();
        fs::remove(*get_shortcut_path());
    }
};

TEST_F(PostInstallHooks, EachHookRunsForItsOwnFileOnly)
{
    struct hook_case {
        const char* name;
        bool shortcut;
        bool uninstall_entry;
    };
    // The updater's name creates only the shortcut, the launcher's creates only the uninstall key,
    // and the anti-cheat's creates neither. Each is checked after committing its own transaction.
    for (const auto& [name, shortcut, uninstall_entry] :
         {hook_case{"tarvendo-updater.exe", true, false}, hook_case{"tarvendo-launcher.exe", false, true},
          hook_case{"tarvendo-anti-cheat.exe", false, false}}) {
        // Cleared for each case, so an earlier case's shortcut or key is not counted.
        clean();
        transaction t;
        bool updated = false;
        on_file_extracted{updated}(folder / name, t);
        ASSERT_TRUE(t.commit()) << name;
        EXPECT_EQ(fs::exists(*get_shortcut_path()), shortcut) << name;
        unique_hkey key;
        EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, uninstall_key_path, 0, KEY_READ, key.put()) == ERROR_SUCCESS,
                  uninstall_entry)
            << name;
    }
}

TEST_F(PostInstallHooks, OnlyTheExactLastComponentRunsAHook)
{
    fs::create_directories(folder / "sub");
    // Matching is exact and on the last component only: a different letter case or an added suffix
    // runs no hook, while the right name inside a sub-folder does.
    const std::vector<std::pair<std::string, bool>> cases{
        {"Tarvendo-Updater.exe", false}, {"tarvendo-updater.exe.old", false}, {"sub/tarvendo-updater.exe", true}};
    for (const auto& [name, runs_hook] : cases) {
        transaction t;
        bool updated = false;
        on_file_extracted{updated}(folder / name, t);
        // updated is expected to be set for every one of these names, including those that run no
        // hook.
        EXPECT_TRUE(updated) << name;
        EXPECT_EQ(fs::exists(*get_shortcut_path()), runs_hook) << name;
        // Removed after each case, so the next case starts without a shortcut.
        fs::remove(*get_shortcut_path());
    }
}

} // namespace
} // namespace quen::um::executables::updater
