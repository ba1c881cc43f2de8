// The runner's ports file: what a line declares, every refusal naming its
// line, and what applying a new version changes.
#include "runner/ports_file.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>

using namespace halden::runner;

TEST(PortsFile, LinesDeclarePortsWithWhatTheyShouldCarry) {
    const PortsFile f = ParsePortsFile(
        "# gateway ports\n"
        "\n"
        "30000-30002 country=us state=TX city=\"Las Vegas\" isp=\"Comcast # Cable\" zip=75201 mode=rotating hours=2\r\n"
        "  30010\tcountry=all   # anything\n"
        "30011 city=all isp=ALL hours=6\n");
    // GoogleTest evaluates the streamed message only when the check fails, so front() is not
    // called on an empty vector.
    EXPECT_TRUE(f.errors.empty()) << f.errors.front();
    EXPECT_EQ(f.lines, 3);
    // Three ports come from 30000-30002, plus 30010 and 30011.
    ASSERT_EQ(f.ports.size(), 5u);
    const DeclaredPort& d = f.ports.at(30001);
    EXPECT_EQ(d.line, 3);
    EXPECT_EQ(d.wish.country, "US");
    EXPECT_EQ(d.wish.state, "TX");
    EXPECT_EQ(d.wish.city, "Las Vegas");
    // A # inside double quotes belongs to the value, while the one after country=all on the next
    // line starts a comment.
    EXPECT_EQ(d.wish.isp, "Comcast # Cable");
    EXPECT_EQ(d.wish.zip, "75201");
    EXPECT_EQ(d.wish.hours, 2);
    // The value all, in either case, must equal a wish that was never given: 30010 names only the
    // country, 30011 only the city and the isp. Hours are 6 both when left out (30010) and when
    // written (30011).
    for (int p : {30010, 30011}) {
        const PortWish& any = f.ports.at(p).wish;
        EXPECT_TRUE(any.sameExits(PortWish{})) << p;
        EXPECT_EQ(any.hours, 6);
    }
    EXPECT_EQ(f.ports.at(30010).line, 4);
}

TEST(PortsFile, ABadLineIsNamedAndTheOthersApply) {
    struct Case {
        std::string line, why;
    };
    // Each entry pairs a faulty line with the start of its expected reason. The range 40000-40500
    // is refused because both ends count, which makes 501 ports.
    const std::vector<Case> cases = {
        {"abc country=US", "\"abc\" is not a port or a range of ports"},
        {"0", "\"0\" is not a port"},
        {"65536", "\"65536\" is not a port"},
        {"30005-30004", "\"30005-30004\" is not a port"},
        {"30000-", "\"30000-\" is not a port"},
        {"+30000", "\"+30000\" is not a port"},
        {"40000-40500", "at most 500 ports on one line"},
        {"30000 country", "\"country\" is not key=value"},
        {"30000 =US", "\"=US\" is not key=value"},
        {"30000 country=", "country= needs a value"},
        {"30000 country=US country=DE", "country is given twice"},
        {"30000 colour=red", "unknown key colour"},
        {"30000 mode=static", "mode=static: static exits are bound from the app's long-term list, not by extraction"},
        {"30000 mode=sticky", "mode=sticky: the mode is rotating"},
        {"30000 hours=0", "hours=0: an extracted exit is held at most 6 hours"},
        {"30000 hours=12", "hours=12: an extracted exit is held at most 6 hours"},
        {"30000 hours=two", "hours=two"},
        {"30000 city=\"Las Vegas", "a double quote is not closed"},
        {"30000 city=\"a\x01b\"", "city= needs a value"},
        {"20005-20006", "port 20005 is already declared on line 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // The bad line sits between two good ones, so each case also shows that parsing goes on
        // after an error.
        const PortsFile f = ParsePortsFile("20000-20005 country=US\n" + c.line + "\n20100 country=DE\n");
        ASSERT_EQ(f.errors.size(), 1u);
        // Only the beginning is compared, so an entry may give a shortened reason, as hours=two
        // does.
        EXPECT_TRUE(f.errors[0].starts_with("ports file line 2: " + c.why)) << f.errors[0];
        EXPECT_EQ(f.lines, 2);
        EXPECT_EQ(f.ports.size(), 7u);
        EXPECT_EQ(f.ports.at(20100).wish.country, "DE");
    }
}

TEST(PortsFile, AFileThatCannotBeReadSaysWhy) {
    std::string error;
    EXPECT_FALSE(ReadPortsFile("/nonexistent/ports.conf", error));
    EXPECT_EQ(error, "/nonexistent/ports.conf: No such file or directory");
    EXPECT_FALSE(ReadPortsFile("/", error));
    EXPECT_EQ(error, "/: not a regular file of at most 1 MiB");
    // mkstemp writes the chosen name over the XXXXXX, so this has to be a writable array.
    char path[] = "/tmp/ports-file-XXXXXX";
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    ::close(fd);
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before it is read.
    std::ofstream(path) << "30000 country=US\n";
    const auto f = ReadPortsFile(path, error);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->ports.size(), 1u);
    // This is 1048577 bytes, one more than 1 MiB. It is one long comment line, so its size is the
    // only reason to refuse it.
    std::ofstream(path) << std::string((1 << 20) + 1, '#');
    EXPECT_FALSE(ReadPortsFile(path, error));
    ::unlink(path);
}

TEST(PortsFile, AReloadChangesOnlyWhatChanged) {
    const PortsFile before = ParsePortsFile(
        "30000-30001 country=US hours=6\n"
        "30002 country=DE\n"
        "30003 country=FR\n");
    const PortsFile after = ParsePortsFile(
        "30000-30001 country=us hours=2\n"  // only the hours: the exits stay
        "30002 country=DE city=Berlin\n"    // other exits
        "30004 country=FR\n");              // 30003 removed, 30004 new
    const PortsChange c = ComparePorts(before.ports, after.ports);
    EXPECT_EQ(c.unchanged, (std::vector<int>{30000, 30001}));
    // Ports wanting other exits and newly declared ports share this list, since both need a
    // binding made.
    EXPECT_EQ(c.rebind, (std::vector<int>{30002, 30004}));
    EXPECT_EQ(c.removed, (std::vector<int>{30003}));
}

TEST(PortsFile, RunsJoinConsecutivePortsWantingTheSameExits) {
    const PortsFile f = ParsePortsFile(
        "30000-30001 country=US hours=6\n"
        "30002-30003 country=US hours=2\n"  // the same exits: one run with the line above
        "30004 country=DE\n"
        "30006 country=DE\n"                // not next to 30004
        "31000-31499 country=GB\n"
        "31500-31501 country=GB\n");        // would pass 500 ports
    std::vector<int> all;
    for (const auto& [port, d] : f.ports) all.push_back(port);
    const std::vector<PortRun> runs = PortRuns(all, f.ports);
    std::vector<std::string> got;
    for (const PortRun& r : runs) got.push_back(PortsText(r.first, r.count) + "@" + std::to_string(r.line));
    EXPECT_EQ(got, (std::vector<std::string>{"30000-30003@1", "30004@3", "30006@4", "31000-31499@5", "31500-31501@6"}));
}
