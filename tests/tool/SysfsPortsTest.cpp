// Port listing over a made-up device tree laid out as sysfs lays it out.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "SysfsPorts.h"

namespace fs = std::filesystem;

namespace {

class SysfsTree : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/serialscf-sysfs-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_Root = pattern;
    }
    void TearDown() override { fs::remove_all(m_Root); }

    void File(const fs::path& path, const std::string& text) {
        fs::create_directories((m_Root / path).parent_path());
        std::ofstream(m_Root / path) << text << "\n";
    }
    void Link(const fs::path& from, const fs::path& to) {
        fs::create_directories((m_Root / from).parent_path());
        fs::create_directories(m_Root / to);
        fs::create_directory_symlink(m_Root / to, m_Root / from);
    }
    std::vector<os::PortInfo> List() {
        std::string problem;
        std::vector<os::PortInfo> ports = os::ListSysfsPorts(m_Root / "class/tty", "/dev", problem);
        EXPECT_EQ(problem, "") << "a readable tree is no problem";
        return ports;
    }

    fs::path m_Root;
};

// No sysfs to read is a failure to say, not an empty list.
TEST_F(SysfsTree, AClassFolderThatCannotBeReadIsNamed) {
    std::string problem;
    EXPECT_TRUE(os::ListSysfsPorts(m_Root / "class/tty", "/dev", problem).empty());
    EXPECT_EQ(problem, (m_Root / "class/tty").string() + ": No such file or directory");
}

TEST_F(SysfsTree, UsbPortsCarryTheirDeviceIds) {
    const fs::path usb = "devices/pci0000:00/usb1/1-2";
    File(usb / "idVendor", "0403");
    File(usb / "idProduct", "6001");
    File(usb / "serial", "A50285BI");
    File(usb / "product", "FT232R USB UART");
    Link("class/tty/ttyUSB0/device", usb / "1-2:1.0/ttyUSB0");
    Link(usb / "1-2:1.0/ttyUSB0/driver", "bus/usb-serial/drivers/ftdi_sio");
    // Only what the device tells is listed: this one has no serial number.
    const fs::path acm = "devices/pci0000:00/usb1/1-3";
    File(acm / "idVendor", "2341");
    File(acm / "idProduct", "0043");
    Link("class/tty/ttyACM0/device", acm / "1-3:1.0");
    Link(acm / "1-3:1.0/driver", "bus/usb/drivers/cdc_acm");

    const std::vector<os::PortInfo> ports = List();
    ASSERT_EQ(ports.size(), 2u);
    EXPECT_EQ(ports[0].m_Device, "/dev/ttyACM0");
    EXPECT_EQ(ports[0].m_Details,
              (decltype(ports[0].m_Details){{"driver", "cdc_acm"}, {"usb", "2341:0043"}}));
    EXPECT_EQ(ports[1].m_Device, "/dev/ttyUSB0");
    EXPECT_EQ(ports[1].m_Details, (decltype(ports[1].m_Details){{"driver", "ftdi_sio"},
                                                                {"usb", "0403:6001"},
                                                                {"serial", "A50285BI"},
                                                                {"product", "FT232R USB UART"}}));
}

TEST_F(SysfsTree, SkipsTerminalsWithoutAPortBehindThem) {
    File("class/tty/tty1/dev", "4:1");  // a virtual console: no device link
    Link("class/tty/ttyS0/device", "devices/pnp0/00:01");
    Link("devices/pnp0/00:01/driver", "bus/pnp/drivers/serial");
    File("class/tty/ttyS0/type", "4");
    Link("class/tty/ttyS1/device",
         "devices/platform/serial8250");  // a port the driver could have, with no UART
    File("class/tty/ttyS1/type", "0");

    const std::vector<os::PortInfo> ports = List();
    ASSERT_EQ(ports.size(), 1u);
    EXPECT_EQ(ports[0].m_Device, "/dev/ttyS0");
    EXPECT_EQ(ports[0].m_Details, (decltype(ports[0].m_Details){{"driver", "serial"}}));
}

// Since Linux 6.2 the serial core's own nodes stand between a UART and its
// tty, their drivers "port" and "ctrl" on the serial-base bus: the driver
// listed is the UART's.
TEST_F(SysfsTree, NamesTheDriverAboveTheSerialCoresOwnNodes) {
    const fs::path uart = "devices/pnp0/00:00";
    Link(uart / "driver", "bus/pnp/drivers/serial");
    Link(uart / "00:00:0/driver", "bus/serial-base/drivers/ctrl");
    Link(uart / "00:00:0/00:00:0.0/driver", "bus/serial-base/drivers/port");
    Link("class/tty/ttyS0/device", uart / "00:00:0/00:00:0.0");
    File("class/tty/ttyS0/type", "4");

    const std::vector<os::PortInfo> ports = List();
    ASSERT_EQ(ports.size(), 1u);
    EXPECT_EQ(ports[0].m_Details, (decltype(ports[0].m_Details){{"driver", "serial"}}));
}

TEST_F(SysfsTree, AnEmptyTtyClassMeansNoPortsAndNoProblem) {
    fs::create_directories(m_Root / "class/tty");
    EXPECT_TRUE(List().empty());
}

}  // namespace
