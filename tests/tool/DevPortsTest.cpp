// The generic port listing over a made-up device folder with the names that
// Linux, macOS and the BSDs give their ports, and names that are not ports.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "DevPorts.h"

namespace fs = std::filesystem;

namespace {

// Builds a temporary folder of made-up device names, runs the port listing over it and compares
// the names found. Nodes fills the folder, Listed turns the returned paths back into bare names,
// and TearDown deletes the folder after each test, so no test sees another's names.
class DevFolder : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/serialscf-dev-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_Root = pattern;
    }
    void TearDown() override { fs::remove_all(m_Root); }

    void Nodes(std::initializer_list<const char*> names) {
        // These are regular files, so the listing has to go by name and cannot insist on character
        // devices.
        for (const char* name : names) std::ofstream(m_Root / name).put('\0');
    }
    std::vector<std::string> Listed() {
        std::vector<std::string> names;
        // Dropped here; a test that checks the reason calls ListDevPorts itself.
        std::string problem;
        for (const os::PortInfo& port : os::ListDevPorts(m_Root, problem)) {
            EXPECT_TRUE(port.m_Details.empty()) << port.m_Device;
            names.push_back(fs::path(port.m_Device).lexically_relative(m_Root).string());
        }
        return names;
    }

    fs::path m_Root;
};

TEST_F(DevFolder, ListsEverySystemsPortNamesSortedAndNothingElse) {
    Nodes({"ttyS1", "ttyS0", "ttyAMA0", "ttyUSB0", "ttyACM2", "cu.usbserial-A50285BI",
           "cu.Bluetooth-Incoming-Port", "cuau0", "cuaU1", "cua00"});
    Nodes({"tty", "ttyS", "tty1", "ttyp0", "ttyu0", "tty.usbserial-A50285BI", "console", "null", "cuau0.init",
           "cuau0.lock"});
    // A valid port name on a directory, which must still be left out.
    fs::create_directory(m_Root / "ttyS7");
    fs::create_directory(m_Root / "pts");

    // Sorted by byte value: '.' comes before 'a', and '0' before 'U' before 'u', hence cua00,
    // cuaU1, cuau0.
    EXPECT_EQ(Listed(), (std::vector<std::string>{"cu.Bluetooth-Incoming-Port", "cu.usbserial-A50285BI",
                                                  "cua00", "cuaU1", "cuau0", "ttyACM2", "ttyAMA0", "ttyS0",
                                                  "ttyS1", "ttyUSB0"}));
}

TEST_F(DevFolder, AnEmptyFolderListsNothingAndAMissingOneIsNamed) {
    EXPECT_TRUE(Listed().empty());
    std::string problem;
    EXPECT_TRUE(os::ListDevPorts(m_Root, problem).empty());
    // An empty reason tells a folder without ports from one that could not be read.
    EXPECT_EQ(problem, "");
    EXPECT_TRUE(os::ListDevPorts(m_Root / "none", problem).empty());
    EXPECT_EQ(problem, (m_Root / "none").string() + ": No such file or directory");
}

}  // namespace
