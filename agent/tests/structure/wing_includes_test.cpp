// The include rule of the agent's wings: a file of src/ includes headers of its own wing or of the
// wings its wing links (directly or through them), never one above, and no two units include
// each other. The wing of each file is read from the table the build writes (agent_wings.txt),
// which agent/CMakeLists.txt declares once; one source directory cannot enforce this through
// include paths.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct wing_table {
    std::map<std::string, std::set<std::string>> links; // wing -> wings it links
    std::map<std::string, std::string> wing_of;         // file -> its wing
    std::vector<std::string> twice;                     // files declared in two wings
};

std::vector<std::string> words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string w; in >> w;) {
        out.push_back(w);
    }
    return out;
}

// Lines "wing: linked wings: files"; a wing may have several lines.
wing_table parse_table(std::istream& in) {
    wing_table table;
    for (std::string line; std::getline(in, line);) {
        const size_t first = line.find(':');
        const size_t second = line.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos) {
            continue;
        }
        const std::string wing = line.substr(0, first);
        auto& links = table.links[wing];
        for (const auto& link : words(line.substr(first + 1, second - first - 1))) {
            links.insert(link);
        }
        for (const auto& file : words(line.substr(second + 1))) {
            if (!table.wing_of.emplace(file, wing).second) {
                table.twice.push_back(file);
            }
        }
    }
    return table;
}

// The wings a wing may include from: itself and every wing below it through its links.
std::set<std::string> reachable(const wing_table& table, const std::string& wing) {
    std::set<std::string> seen{wing};
    std::vector<std::string> todo{wing};
    while (!todo.empty()) {
        const std::string next = todo.back();
        todo.pop_back();
        const auto it = table.links.find(next);
        if (it == table.links.end()) {
            continue;
        }
        for (const auto& link : it->second) {
            if (seen.insert(link).second) {
                todo.push_back(link);
            }
        }
    }
    return seen;
}

using include_map = std::map<std::string, std::vector<std::string>>; // file -> quoted includes

// "a.cpp -> b.h (wing x above wing y)" for every include that leaves the wings a file may use.
std::vector<std::string> upward_includes(const wing_table& table, const include_map& includes) {
    std::vector<std::string> found;
    for (const auto& [file, headers] : includes) {
        const auto own = table.wing_of.find(file);
        if (own == table.wing_of.end()) {
            continue;
        }
        const auto allowed = reachable(table, own->second);
        for (const auto& header : headers) {
            const auto theirs = table.wing_of.find(header);
            if (theirs != table.wing_of.end() && allowed.count(theirs->second) == 0) {
                found.push_back(file + " -> " + header + " (" + own->second + " includes from " +
                                theirs->second + ")");
            }
        }
    }
    return found;
}

std::string unit_of(const std::string& file) {
    return fs::path(file).stem().string();
}

// A loop between units (a header and the source of the same name are one unit), as
// "a -> b -> a", or "" when there is none.
std::string include_loop(const include_map& includes) {
    std::map<std::string, std::set<std::string>> edges;
    for (const auto& [file, headers] : includes) {
        for (const auto& header : headers) {
            if (unit_of(header) != unit_of(file) && includes.count(header) != 0) {
                edges[unit_of(file)].insert(unit_of(header));
            }
        }
    }
    std::map<std::string, int> state; // 1 on the current path, 2 done
    std::vector<std::string> path;
    std::string loop;
    std::function<bool(const std::string&)> visit = [&](const std::string& unit) {
        state[unit] = 1;
        path.push_back(unit);
        for (const auto& next : edges[unit]) {
            if (state[next] == 1) {
                auto start = std::find(path.begin(), path.end(), next);
                for (auto it = start; it != path.end(); ++it) {
                    loop += *it + " -> ";
                }
                loop += next;
                return true;
            }
            if (state[next] == 0 && visit(next)) {
                return true;
            }
        }
        path.pop_back();
        state[unit] = 2;
        return false;
    };
    for (const auto& [unit, _] : edges) {
        if (state[unit] == 0 && visit(unit)) {
            break;
        }
    }
    return loop;
}

std::vector<std::string> quoted_includes(std::istream& in) {
    static const std::regex include_line(R"(^\s*#\s*include\s*"([^"]+)\")");
    std::vector<std::string> out;
    std::smatch m;
    for (std::string line; std::getline(in, line);) {
        if (std::regex_search(line, m, include_line)) {
            out.push_back(m[1]);
        }
    }
    return out;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& line : lines) {
        out += "  " + line + "\n";
    }
    return out;
}

// ---- the rule itself, on small tables

wing_table table_of(const std::string& text) {
    std::istringstream in(text);
    return parse_table(in);
}

TEST(WingRule, ReportsAnIncludeFromAWingAboveAndAllowsOnesBelow) {
    const auto table = table_of("low: : low.h low.cpp\n"
                                "mid: low: mid.h mid.cpp\n"
                                "top: mid: top.h top.cpp\n"
                                "top: : top_main.cpp\n");
    EXPECT_TRUE(upward_includes(table, {{"top.cpp", {"low.h", "mid.h", "top.h", "vesk_log.h"}},
                                        {"top_main.cpp", {"top.h"}}})
                    .empty());
    const auto found =
        upward_includes(table, {{"low.cpp", {"low.h", "mid.h"}}, {"mid.h", {"top.h"}}});
    EXPECT_EQ(found, (std::vector<std::string>{"low.cpp -> mid.h (low includes from mid)",
                                               "mid.h -> top.h (mid includes from top)"}));
}

TEST(WingRule, FindsALoopBetweenUnitsOfOneWing) {
    EXPECT_EQ(include_loop(
                  {{"a.cpp", {"a.h", "b.h"}}, {"a.h", {}}, {"b.cpp", {"b.h", "a.h"}}, {"b.h", {}}}),
              "a -> b -> a");
    EXPECT_EQ(include_loop({{"a.cpp", {"a.h", "b.h"}}, {"a.h", {}}, {"b.h", {}}}), "");
}

// ---- the agent's sources

class AgentSources : public testing::Test {
protected:
    void SetUp() override {
        std::ifstream in(AGENT_WING_TABLE);
        ASSERT_TRUE(in) << "cannot read " << AGENT_WING_TABLE;
        table = parse_table(in);
        for (const auto& entry : fs::directory_iterator(AGENT_SOURCE_DIR)) {
            const auto ext = entry.path().extension();
            if (entry.is_regular_file() && (ext == ".h" || ext == ".cpp")) {
                std::ifstream file(entry.path());
                includes[entry.path().filename().string()] = quoted_includes(file);
            }
        }
        ASSERT_FALSE(includes.empty());
    }

    wing_table table;
    include_map includes;
};

TEST_F(AgentSources, EveryFileHasExactlyOneWing) {
    std::vector<std::string> undeclared;
    for (const auto& [file, _] : includes) {
        if (table.wing_of.count(file) == 0) {
            undeclared.push_back(file);
        }
    }
    std::vector<std::string> missing;
    for (const auto& [file, _] : table.wing_of) {
        if (includes.count(file) == 0) {
            missing.push_back(file);
        }
    }
    EXPECT_TRUE(undeclared.empty()) << "files of no wing (declare them in agent/CMakeLists.txt):\n"
                                    << joined(undeclared);
    EXPECT_TRUE(missing.empty()) << "declared files that do not exist:\n" << joined(missing);
    EXPECT_TRUE(table.twice.empty()) << "files declared in two wings:\n" << joined(table.twice);
}

TEST_F(AgentSources, WingsLinkOnlyWingsBelowThem) {
    for (const auto& [wing, links] : table.links) {
        for (const auto& link : links) {
            EXPECT_EQ(reachable(table, link).count(wing), 0u)
                << wing << " links " << link << ", which reaches back to " << wing;
        }
    }
}

TEST_F(AgentSources, NoIncludeRunsUpward) {
    const auto found = upward_includes(table, includes);
    EXPECT_TRUE(found.empty()) << "includes that run upward:\n" << joined(found);
}

TEST_F(AgentSources, NoTwoUnitsIncludeEachOther) {
    EXPECT_EQ(include_loop(includes), "");
}

} // namespace
