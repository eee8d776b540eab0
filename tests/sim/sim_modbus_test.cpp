// libmodbus, a MODBUS master that knows nothing of this tool, against the simulator.

#include "sim_line.h"

#include <cerrno>
#include <modbus.h>

#include <gtest/gtest.h>

namespace qv::test {
namespace {

// Each test gets its own simulator at the default address 2, with libmodbus opening the device
// path itself, so a parameter written in one test is not seen by the next.
class SimModbus : public ::testing::Test {
protected:
    void SetUp() override {
        sim_ = std::make_unique<SimProcess>(std::vector<std::string>{"--wind", "88"});
        ctx_ = modbus_new_rtu(sim_->devicePath().c_str(), 9600, 'N', 8, 1);
        ASSERT_NE(ctx_, nullptr);
        ASSERT_EQ(modbus_set_slave(ctx_, 2), 0);
        modbus_set_response_timeout(ctx_, 2, 0);
        ASSERT_EQ(modbus_connect(ctx_), 0) << modbus_strerror(errno);
    }

    void TearDown() override {
        // TearDown runs even when an assertion in SetUp failed, so the context may still be null
        // here.
        if (ctx_ != nullptr) {
            modbus_close(ctx_);
            modbus_free(ctx_);
        }
    }

    std::unique_ptr<SimProcess> sim_;
    modbus_t* ctx_ = nullptr;
};

TEST_F(SimModbus, ReadsAllEightRegisters) {
    std::uint16_t values[8] = {};
    ASSERT_EQ(modbus_read_registers(ctx_, 0, 8, values), 8) << modbus_strerror(errno);
    EXPECT_EQ(std::vector<std::uint16_t>(values, values + 8),
              (std::vector<std::uint16_t>{88, 10000, 500, 0, 9600, 3000, 0, 0}));
}

TEST_F(SimModbus, WrittenParameterReadsBack) {
    // The write goes to 0x0A02 but is read back from register 2: the same parameter has one
    // address for writing and another for reading.
    ASSERT_EQ(modbus_write_register(ctx_, 0x0A02, 777), 1) << modbus_strerror(errno);
    std::uint16_t offset = 0;
    ASSERT_EQ(modbus_read_registers(ctx_, 2, 1, &offset), 1) << modbus_strerror(errno);
    EXPECT_EQ(offset, 777);
}

TEST_F(SimModbus, ReadPastTheRegistersIsAnIllegalAddress) {
    std::uint16_t values[2] = {};
    // The registers are 0 to 7, so two from 7 reach one past the end. libmodbus turns the
    // exception reply into -1 and this errno.
    EXPECT_EQ(modbus_read_registers(ctx_, 7, 2, values), -1);
    EXPECT_EQ(errno, EMBXILADD);
}

} // namespace
} // namespace qv::test
