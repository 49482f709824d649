// Hostile update replies in bulk, seeded, through the path that
// download_updates takes: libcurl's write callback, the response stream and
// the TAR reader into a transaction of the installation folder, committed
// only when the reader reached the archive's end. Checked against a model of
// what each reply says, never against the reader's own view of it.
#include "app/installation_paths.hpp"
#include "update/curl_easy_ptr.hpp"
#include "testing/update/installation_test_support.hpp"
#include "update/on_curl_write.hpp"
#include "update/post_install_hooks.hpp"
#include "update/update_response_stream.hpp"

#include "testing/file_bytes.hpp"
#include "testing/folder_snapshot.hpp"
#include "testing/path_forms.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <windows.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cwctype>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace quen::um::executables::updater {
namespace {

namespace fs = std::filesystem;
using test_support::folder_snapshot;

constexpr unsigned fuzz_seed = 20240617;
constexpr int fuzz_inputs = 3000;

// Names that install: in the folder, in its one sub-folder, in other letter
// case than an installed file, behind "./". The short names of the two
// installed files with long names join them at the start (aliases).
const std::array<const char*, 11> plain_names{"a.bin",    "A.BIN",        "b.bin",   "kept.bin",
                                              "Kept.Bin", "sub/c.bin",    "sub/kept.bin", "./d.bin",
                                              "sub\\e.bin", "installed-long-name.bin", "SUB/ANOTHER-LONG-NAME.BIN"};
// Installed files whose short names are aliases of them.
const std::array<const char*, 2> long_named_files{"installed-long-name.bin", "sub/another-long-name.bin"};
// A reply of many entries now and then: more than the transaction keeps
// handles open and more than one staging sub-folder holds.
constexpr int many_entries_every = 250;
// Names that must never be written: altered or forbidden by Windows, the
// staging folder, outside the folder, or in a sub-folder that does not exist.
const std::array<const char*, 26> refused_names{
    "a.bin.", "kept.bin ", "sub./c.bin", "sub /c.bin", ".. /x.bin", "...", "NUL", "con.txt", "COM1",
    "CONOUT$", "lpt1.log", "a*b", "a?b", "a:b", "a|b", "a<b", "a\"b", "a\x01" "b", ".transactions/x.bin",
    ".TRANSACTIONS", "../escape.bin", "sub/../../escape2.bin", "/rooted.bin", "C:/rooted2.bin", "C:drive.bin",
    "missing/x.bin"};

std::string pattern_bytes(std::mt19937& rng, std::size_t size)
{
    std::string bytes(size, '\0');
    for (auto& b : bytes) {
        b = static_cast<char>(rng());
    }
    return bytes;
}

struct fuzz_entry {
    std::string name;
    std::string data;
    bool installs = false;
};

struct fuzz_reply {
    std::vector<fuzz_entry> entries;
    std::string body;
    std::size_t end_offset = 0; // where the zero block starts
};

// A ustar header with only what a writer must fill in for this reader: the
// name and the octal size (the rest of the layout is plain ustar).
std::string ustar_header(const std::string& name, std::size_t size)
{
    std::string block(512, '\0');
    std::copy_n(name.begin(), std::min<std::size_t>(name.size(), 100), block.begin());
    const std::string size_field = fmt::format("{:011o}", size);
    std::copy(size_field.begin(), size_field.end(), block.begin() + 124);
    std::copy_n("0000644", 7, block.begin() + 100);
    block[156] = '0';
    std::copy_n("ustar\0" "00", 8, block.begin() + 257);
    std::fill_n(block.begin() + 148, 8, ' ');
    unsigned sum = 0;
    for (unsigned char c : block) {
        sum += c;
    }
    const std::string checksum = fmt::format("{:06o}", sum);
    std::copy(checksum.begin(), checksum.end(), block.begin() + 148);
    block[154] = '\0';
    return block;
}

fuzz_reply make_reply(std::mt19937& rng, const std::vector<std::string>& names, bool many)
{
    static constexpr std::array<std::size_t, 9> sizes{0, 1, 100, 511, 512, 513, 1024, 3000, 5000};
    fuzz_reply reply;
    const int count = many ? 300 + static_cast<int>(rng() % 500) : static_cast<int>(rng() % 6);
    for (int i = 0; i < count; ++i) {
        fuzz_entry entry;
        if (rng() % 3 == 0) {
            entry.name = refused_names[rng() % refused_names.size()];
        } else if (many && rng() % 4 != 0) {
            entry.name = fmt::format("many-{}.bin", rng() % 400);
            entry.installs = true;
        } else {
            entry.name = names[rng() % names.size()];
            entry.installs = true;
        }
        const std::size_t size = many ? rng() % 700 : rng() % 4 == 0 ? rng() % 2000 : sizes[rng() % sizes.size()];
        entry.data = pattern_bytes(rng, size);
        entry.installs = entry.installs && size > 0;
        reply.body += ustar_header(entry.name, size) + entry.data;
        reply.body.append((512 - size % 512) % 512, '\0');
        reply.entries.push_back(std::move(entry));
    }
    reply.end_offset = reply.body.size();
    reply.body.append(rng() % 2 == 0 ? 512 : 1024, '\0');
    if (rng() % 4 == 0) {
        reply.body += pattern_bytes(rng, rng() % 2000); // ignored after the end
    }
    return reply;
}

// Upper case and normal form: the file system's view of which names are one.
std::wstring key_of(const fs::path& name)
{
    std::wstring key = name.lexically_normal().make_preferred().wstring();
    std::transform(key.begin(), key.end(), key.begin(), [](wchar_t c) { return std::towupper(c); });
    return key;
}

// name as the folder spells it -> bytes, grouped by what the file system takes as one name
using keyed_snapshot = std::map<std::wstring, std::pair<std::wstring, std::string>>;

keyed_snapshot keyed(const folder_snapshot& snapshot)
{
    keyed_snapshot result;
    for (const auto& [name, bytes] : snapshot) {
        result[key_of(name)] = {name, bytes};
    }
    return result;
}

// What an independent reading of the reply says: its entries whole up to
// the archive's end, or that it has no end, or that a reader must refuse it.
struct reply_reading {
    enum { complete, no_end, refused } outcome = no_end;
    std::vector<std::pair<std::wstring, std::string>> entries; // size above 0 only
};

reply_reading read_reply(const std::string& body)
{
    reply_reading reading;
    std::size_t position = 0;
    while (position < body.size()) {
        if (body[position] == '\0') {
            reading.outcome = reply_reading::complete;
            return reading;
        }
        if (body.size() - position < 512) {
            return reading;
        }
        const char* block = body.data() + position;
        const std::string name(block, std::find(block, block + 100, '\0'));
        std::uint64_t size = 0;
        if ((static_cast<unsigned char>(block[124]) & 0x80) != 0) {
            reading.outcome = reply_reading::refused;
            return reading;
        }
        std::size_t i = 124;
        while (i < 136 && std::string_view(" \t\n\v\f\r").find(block[i]) != std::string_view::npos) {
            ++i;
        }
        for (; i < 136 && block[i] >= '0' && block[i] <= '7'; ++i) {
            size = size * 8 + static_cast<std::uint64_t>(block[i] - '0');
        }
        const int wide_size = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, name.data(),
                                                  static_cast<int>(name.size()), nullptr, 0);
        if (size >= (std::uint64_t{1} << 31) || wide_size <= 0) {
            reading.outcome = reply_reading::refused;
            return reading;
        }
        std::wstring wide(static_cast<std::size_t>(wide_size), L'\0');
        MultiByteToWideChar(CP_ACP, 0, name.data(), static_cast<int>(name.size()), wide.data(), wide_size);
        position += 512;
        if (body.size() - position < size) {
            return reading;
        }
        if (size > 0) {
            reading.entries.emplace_back(std::move(wide), body.substr(position, size));
        }
        position += (size + 511) / 512 * 512;
    }
    return reading;
}

enum class run_outcome { committed, abandoned, failed };

class ReplyFuzz : public testing::Test {
protected:
    void SetUp() override
    {
        folder = test_support::fresh_installation_folder();
        reset_folder();
        baseline = test_support::take_folder_snapshot(folder);
        keyed_baseline = keyed(baseline);
        outside_before = outside_listing();
        names.assign(plain_names.begin(), plain_names.end());
        for (const char* file : long_named_files) {
            const fs::path name(file);
            const std::string alias = (name.parent_path() / test_support::short_name_of(folder / name)).generic_string();
            ASSERT_NE(alias, name.generic_string());
            names.push_back(alias);
            aliases[key_of(alias)] = key_of(name);
        }
    }

    // The key of the file a name reaches: an alias counts as its file.
    std::wstring file_key_of(const fs::path& name) const
    {
        const std::wstring key = key_of(name);
        const auto alias = aliases.find(key);
        return alias == aliases.end() ? key : alias->second;
    }
    void TearDown() override { EXPECT_FALSE(test_support::staged_data_left()); }

    void reset_folder()
    {
        for (const auto& entry : fs::directory_iterator(folder)) {
            fs::remove_all(entry.path());
        }
        fs::create_directories(folder / "sub");
        test_support::write_bytes(folder / "a.bin", "installed a");
        test_support::write_bytes(folder / "kept.bin", "installed kept");
        test_support::write_bytes(folder / "sub" / "c.bin", "installed c");
        for (const char* file : long_named_files) {
            test_support::write_bytes(folder / file, "installed long name");
        }
    }

    // Only what differs, which is far cheaper under Wine than building the
    // folder again after every commit.
    void restore_baseline(const keyed_snapshot& now)
    {
        for (const auto& [key, file] : now) {
            const auto before = keyed_baseline.find(key);
            if (before == keyed_baseline.end() || before->second.first != file.first) {
                fs::remove(folder / file.first);
            }
        }
        for (const auto& [name, bytes] : baseline) {
            const auto found = now.find(key_of(name));
            if (bytes != "<folder>" && (found == now.end() || found->second != std::make_pair(name, bytes))) {
                test_support::write_bytes(folder / name, bytes);
            }
        }
    }

    // The folder's neighbours and the drive's root: where an escaping name
    // would land.
    std::set<std::wstring> outside_listing() const
    {
        std::set<std::wstring> names;
        for (const fs::path& place : {folder.parent_path(), fs::path(L"C:\\")}) {
            for (const auto& entry : fs::directory_iterator(place)) {
                names.insert(entry.path().wstring());
            }
        }
        return names;
    }

    // Exactly as download_updates does it, the transfer played by calls of
    // libcurl's write callback with the chunks.
    run_outcome run(const std::string& body, const std::vector<std::size_t>& splits)
    {
        transaction update(folder);
        bool updated = false;
        update_response_stream stream{0, [](std::int32_t, std::uint64_t, std::uint64_t) {},
                                      tar_header_state{{}, &update, on_file_extracted{updated}, {}}};
        const curl_easy_ptr easy(curl_easy_init());
        curl_write_context context{easy.get(), &stream, &consume_response_chunk, nullptr};
        std::size_t offset = 0;
        for (std::size_t split : splits) {
            std::string chunk = body.substr(offset, split - offset);
            offset = split;
            if (on_curl_write(chunk.data(), 1, chunk.size(), &context) != chunk.size()) {
                break;
            }
        }
        if (context.error) {
            return run_outcome::failed;
        }
        if (!reached_end_of_archive(stream.state)) {
            return run_outcome::abandoned;
        }
        EXPECT_TRUE(update.commit()) << GetLastError();
        return run_outcome::committed;
    }

    fs::path folder;
    folder_snapshot baseline;
    keyed_snapshot keyed_baseline;
    std::set<std::wstring> outside_before;
    std::vector<std::string> names;               // the names that install
    std::map<std::wstring, std::wstring> aliases; // an alias's key -> its file's key
};

std::vector<std::size_t> random_splits(std::mt19937& rng, std::size_t size)
{
    std::vector<std::size_t> splits;
    std::size_t offset = 0;
    while (offset < size) {
        const std::size_t kind = rng() % 4;
        const std::size_t step = kind == 0 ? 1 + rng() % 16 : kind == 1 ? 512 : 1 + rng() % 4096;
        offset = std::min(size, offset + step);
        splits.push_back(offset);
    }
    return splits;
}

TEST_F(ReplyFuzz, SeededHostileRepliesNeverReachOutsideAndCommitOnlyWhatTheReplySays)
{
    const auto start = std::chrono::steady_clock::now();
    std::mt19937 rng(fuzz_seed);
    std::map<run_outcome, int> outcomes;
    for (int input = 0; input < fuzz_inputs && !HasFailure(); ++input) {
        fuzz_reply reply = make_reply(rng, names, input % many_entries_every == 0);
        std::string body = reply.body;
        const int variant = input % 3;
        if (variant == 1) {
            body.resize(rng() % (body.size() + 1));
        } else if (variant == 2) {
            const int mutations = 1 + static_cast<int>(rng() % 8);
            for (int m = 0; m < mutations && !body.empty(); ++m) {
                // Half of them where the reader looks: a name or a size field.
                std::size_t at = rng() % body.size();
                if (rng() % 2 == 0) {
                    at = at / 512 * 512 + (rng() % 2 == 0 ? rng() % 100 : 124 + rng() % 12);
                }
                body[std::min(at, body.size() - 1)] = static_cast<char>(rng() % 4 == 0 ? 0x80 | rng() : rng());
            }
        }
        SCOPED_TRACE(fmt::format("input {} (variant {}, {} bytes)", input, variant, body.size()));
        const run_outcome outcome = run(body, random_splits(rng, body.size()));
        ++outcomes[outcome];
        const keyed_snapshot after = keyed(test_support::take_folder_snapshot(folder));

        const reply_reading reading = read_reply(body);
        const run_outcome predicted = reading.outcome == reply_reading::complete ? run_outcome::committed
            : reading.outcome == reply_reading::no_end                          ? run_outcome::abandoned
                                                                                : run_outcome::failed;
        EXPECT_EQ(outcome, predicted);
        if (variant == 0) {
            EXPECT_EQ(outcome, run_outcome::committed);
        } else if (variant == 1) {
            EXPECT_EQ(outcome, body.size() > reply.end_offset ? run_outcome::committed : run_outcome::abandoned);
        }
        if (outcome != run_outcome::committed) {
            EXPECT_EQ(after, keyed_baseline) << "a reply that was not committed changed the folder";
        } else if (variant != 2) {
            // The generator knows which names install: the folder holds
            // exactly those, with the last writer's bytes, under the
            // installed file's own name, or the first writer's for a new one
            // (as CREATE_ALWAYS on one file keeps its name).
            keyed_snapshot expected = keyed_baseline;
            for (const auto& entry : reply.entries) {
                if (entry.installs) {
                    const fs::path name = fs::path(entry.name).lexically_normal().make_preferred();
                    const auto [file, created] = expected.try_emplace(file_key_of(name), name.wstring(), "");
                    file->second.second = entry.data;
                }
            }
            EXPECT_EQ(after, expected);
        } else {
            // Mutated: what changed came from an entry of that name, and a
            // plain name of the reply installed its last data.
            std::map<std::wstring, std::vector<const std::string*>> written;
            std::map<std::wstring, const std::pair<std::wstring, std::string>*> last;
            for (const auto& entry : reading.entries) {
                written[file_key_of(entry.first)].push_back(&entry.second);
                last[file_key_of(entry.first)] = &entry;
            }
            for (const auto& [key, file] : after) {
                const auto before = keyed_baseline.find(key);
                if (before != keyed_baseline.end() && before->second == file) {
                    continue;
                }
                const auto& candidates = written[key];
                EXPECT_TRUE(std::any_of(candidates.begin(), candidates.end(),
                                        [&](const std::string* data) { return *data == file.second; }))
                    << fs::path(file.first).string() << " holds bytes that no entry of its name had";
            }
            for (const auto& [key, entry] : last) {
                const bool plain = std::any_of(names.begin(), names.end(), [&](const std::string& name) {
                    return fs::path(name).lexically_normal().make_preferred().wstring() ==
                        fs::path(entry->first).lexically_normal().make_preferred().wstring();
                });
                if (plain) {
                    const auto found = after.find(key);
                    ASSERT_NE(found, after.end()) << fs::path(entry->first).string();
                    EXPECT_EQ(found->second.second, entry->second) << fs::path(entry->first).string();
                }
            }
        }
        // What lands outside stays there, so a look now and then finds it.
        if (input % 50 == 49) {
            EXPECT_EQ(outside_listing(), outside_before) << "a name reached outside the installation folder";
        }
        if (after != keyed_baseline) {
            restore_baseline(after);
        }
    }
    EXPECT_EQ(outside_listing(), outside_before) << "a name reached outside the installation folder";
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::cout << "fuzz: " << fuzz_inputs << " replies in " << seconds << " s: " << outcomes[run_outcome::committed] << " committed, "
              << outcomes[run_outcome::abandoned] << " abandoned, " << outcomes[run_outcome::failed]
              << " failed\n";
    // Every path was taken often enough to mean something.
    EXPECT_GT(outcomes[run_outcome::committed], fuzz_inputs / 5);
    EXPECT_GT(outcomes[run_outcome::abandoned], fuzz_inputs / 10);
    EXPECT_GT(outcomes[run_outcome::failed], fuzz_inputs / 50);
}

} // namespace
} // namespace quen::um::executables::updater
