/*
 * A simulated I2C bus for tests. Each SimBus opens /dev/null only to get a real descriptor and
 * registers itself under it, so WrappedIoctl sends ioctls on that descriptor to the simulation and
 * every other descriptor to __real_ioctl. An I2C_RDWR transfer is first recorded in transfers,
 * then checked against the injected failures, then each message is played against the Device at
 * its address: writes go through Accept, which updates registers, blocks, page and CML state, and
 * reads go through Answer, which builds the driven bytes from the preceding write message.
 */
#include "SimBus.h"

#include "Log.h"
#include "wrap_ioctl.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <unistd.h>


namespace sim {
namespace {

// A function-local static, so the map exists on first use whatever the order of static
// initialization. It is keyed by descriptor.
std::map<int, SimBus *> &Buses()
{
    static std::map<int, SimBus *> buses;
    return buses;
}

uint8_t AddrByte(uint16_t addr, bool read)
{
    // The address byte as on the wire: the 7-bit address shifted left, with the R/W bit below it.
    // For example, 0x50 read gives 0xA1.
    return static_cast<uint8_t>((addr << 1) | (read ? 1 : 0));
}

// What a device answers to a read of len bytes after the write half `wr`
// (empty for a raw read): the bytes it drives, then idle-high 0xFF.
Bytes Answer(Device &dev, uint16_t addr, const Bytes &wr, uint16_t len)
{
    Bytes out;
    // A raw read returns bytes from the register file starting at pointer, wrapping through
    // uint8_t (pointer 0xFF, len 2 gives regs[0xFF] then regs[0x00]). The pointer itself is not
    // advanced.
    if (wr.empty()) {
        for (uint16_t i = 0; i < len; i++)
            out.push_back(dev.regs[uint8_t(dev.pointer + i)]);
        return out;
    }
    const uint8_t cmd = wr[0];
    auto block = dev.blocks.find(cmd);
    auto word = dev.words.find(cmd);
    auto byte = dev.bytes.find(cmd);
    const auto &onPage = dev.pageWords[dev.page];
    // The order of precedence: a paged device answers PAGE and STATUS_CML from its state, then its
    // per-page words, then STATUS_WORD with bit 1 set while cml is nonzero. Only after these come
    // plain bytes, words and blocks. Words go out low byte first.
    if (dev.pages && (cmd == 0x00 || cmd == 0x7E)) {
        out.push_back(cmd == 0x00 ? dev.page : dev.cml);
    } else if (dev.pages && onPage.count(cmd)) {
        out.push_back(uint8_t(onPage.at(cmd)));
        out.push_back(uint8_t(onPage.at(cmd) >> 8));
    } else if (dev.pages && cmd == 0x79) {
        const uint16_t status = uint16_t((word != dev.words.end() ? word->second : 0) | (dev.cml ? 2 : 0));
        out.push_back(uint8_t(status));
        out.push_back(uint8_t(status >> 8));
    } else if (byte != dev.bytes.end()) {
        out.push_back(byte->second);
    } else if (word != dev.words.end()) {
        out.push_back(uint8_t(word->second));
        out.push_back(uint8_t(word->second >> 8));
    } else if (block != dev.blocks.end()) {
        const Bytes &data = block->second;
        // countOverride lets the count byte differ from the stored data. Positions past the data
        // are filled with 0xA0 + i.
        const unsigned count = dev.countOverride >= 0 ? unsigned(dev.countOverride) : data.size();
        out.push_back(uint8_t(count));
        for (unsigned i = 0; i < count; i++)
            out.push_back(i < data.size() ? data[i] : uint8_t(0xA0 + i));
    } else {
        // Plain registers: the PEC, if any, is the last byte the master clocks.
        for (unsigned i = 0; i + (dev.pec ? 1 : 0) < len; i++)
            out.push_back(dev.regs[uint8_t(cmd + i)]);
    }
    // The PEC covers the write address byte, the write bytes, the read address byte and the
    // answer. The resize below then trims to len or pads with 0xFF, so a short read drops it.
    if (dev.pec) {
        uint8_t crc = Crc8(0, AddrByte(addr, false));
        crc = Crc8Block(crc, wr.data(), unsigned(wr.size()));
        crc = Crc8(crc, AddrByte(addr, true));
        crc = Crc8Block(crc, out.data(), unsigned(out.size()));
        out.push_back(dev.corruptPec ? uint8_t(~crc) : crc);
    }
    out.resize(len, 0xFF);
    return out;
}

// A write message. Returns false when the device NACKs it.
bool Accept(Device &dev, uint16_t addr, Bytes wr, bool readFollows)
{
    if (wr.empty())
        return true;
    const uint8_t cmd = wr[0];
    if (std::find(dev.nacks.begin(), dev.nacks.end(), cmd) != dev.nacks.end())
        return false;
    // The PEC is checked only on a standalone write that carries more than the command byte. On a
    // write-then-read, the trailing PEC belongs to the read.
    if (dev.pec && !readFollows && wr.size() > 1) {
        const uint8_t sent = wr.back();
        wr.pop_back();
        const uint8_t crc = Crc8Block(Crc8(0, AddrByte(addr, false)), wr.data(), unsigned(wr.size()));
        if (sent != crc) {
            dev.pecRejects++;
            return false;
        }
    }
    // With pageReadBackFails set, once PAGE has been written, a PAGE write that precedes a read is
    // NACKed.
    if (dev.pages && cmd == 0x00 && readFollows && dev.pageWritten && dev.pageReadBackFails)
        return false;
    if (dev.pages && (cmd == 0x00 || cmd == 0x7E) && wr.size() == 2) {
        // A STATUS_CML write clears the bits set in its data byte. A page past the last sets
        // INVALID_DATA and leaves the page unchanged.
        if (cmd == 0x7E)
            dev.cml = uint8_t(dev.cml & ~wr[1]);
        else if (wr[1] < dev.pages)
            dev.page = wr[1];
        else
            dev.cml |= 0x40;  // INVALID_DATA
        dev.pageWritten |= cmd == 0x00;
        dev.writes.push_back(wr);
        return true;
    }
    auto block = dev.blocks.find(cmd);
    if (block != dev.blocks.end() && wr.size() > 1) {
        const unsigned count = wr[1];
        // The count must match the payload: command, 3, a, b, c is five bytes.
        if (wr.size() != 2 + count)
            return false;
        // A block process call answers with the written bytes reversed.
        block->second.assign(wr.rbegin(), wr.rend() - 2);
        if (!readFollows)
            block->second.assign(wr.begin() + 2, wr.end());
    } else {
        // The bytes are stored upward from cmd, wrapping at 256. The pointer is set to cmd so that
        // a later raw read starts there.
        for (size_t i = 1; i < wr.size(); i++)
            dev.regs[uint8_t(cmd + i - 1)] = wr[i];
        dev.pointer = cmd;
    }
    dev.writes.push_back(wr);
    return true;
}

}  // namespace

SimBus::SimBus() : fd_(::open("/dev/null", O_RDONLY))
{
    Buses()[fd_] = this;
}

SimBus::~SimBus()
{
    Buses().erase(fd_);
    ::close(fd_);
}

int SimBus::ioctl(unsigned long request, unsigned long arg)
{
    ioctls++;
    if (request == I2C_SLAVE) {
        if (arg > 0x7F) {  // as the kernel does without I2C_TENBIT
            errno = EINVAL;
            return -1;
        }
        // An owned address is refused with EBUSY, the way one bound to a driver is.
        if (std::find(owned.begin(), owned.end(), uint16_t(arg)) != owned.end()) {
            errno = EBUSY;
            return -1;
        }
        slaveAddr = long(arg);
        return 0;
    }
    if (request == I2C_FUNCS) {
        *reinterpret_cast<unsigned long *>(arg) = funcs;
        return 0;
    }
    if (request == I2C_RDWR)
        return rdwr(reinterpret_cast<i2c_rdwr_ioctl_data *>(arg));
    errno = ENOTTY;
    return -1;
}

int SimBus::rdwr(i2c_rdwr_ioctl_data *data)
{
    if (data->nmsgs == 0 || data->nmsgs > I2C_RDWR_IOCTL_MAX_MSGS) {
        errno = EINVAL;
        return -1;
    }
    // Every message is recorded before any failure is injected, so a test sees the attempted
    // transfer even when it fails. Read messages stay empty until they are answered.
    std::vector<BusMsg> seen;
    for (unsigned i = 0; i < data->nmsgs; i++) {
        const i2c_msg &m = data->msgs[i];
        BusMsg rec{m.addr, m.flags, m.len, {}};
        if (!(m.flags & I2C_M_RD))
            rec.bytes.assign(m.buf, m.buf + m.len);
        seen.push_back(rec);
    }
    transfers.push_back(seen);

    if (failErrno) {
        errno = failErrno;
        return -1;
    }
    // failOn is keyed by the first byte of the first message, the command.
    if (!seen.empty() && !seen[0].bytes.empty() && failOn.count(seen[0].bytes[0])) {
        errno = failOn.at(seen[0].bytes[0]);
        return -1;
    }
    for (unsigned i = 0; i < data->nmsgs; i++) {
        const i2c_msg &m = data->msgs[i];
        auto found = devices_.find(m.addr);
        if (found == devices_.end()) {
            errno = ENXIO;
            return -1;
        }
        Device &dev = found->second;
        if (m.flags & I2C_M_RD) {
            const Bytes wr = i > 0 ? transfers.back()[i - 1].bytes : Bytes{};
            Bytes out = Answer(dev, m.addr, wr, m.len);
            if (m.flags & I2C_M_RECV_LEN) {
                // i2c-dev's rule: buf[0] the bytes besides the data, room for 32.
                if (!(funcs & I2C_FUNC_SMBUS_READ_BLOCK_DATA) || m.len < m.buf[0] + I2C_SMBUS_BLOCK_MAX ||
                    m.buf[0] < 1) {
                    errno = EINVAL;
                    return -1;
                }
                const unsigned extra = m.buf[0];
                // The answer is asked again for the count byte, 32 data bytes and one PEC byte,
                // then trimmed to count plus extra. For example, count 3 with extra 1 gives 4
                // bytes; extra 2 keeps the PEC.
                out = Answer(dev, m.addr, wr, uint16_t(1 + I2C_SMBUS_BLOCK_MAX + 1));
                if (out[0] > I2C_SMBUS_BLOCK_MAX) {
                    errno = EPROTO;
                    return -1;
                }
                out.resize(out[0] + extra);
            }
            std::copy(out.begin(), out.end(), m.buf);
            transfers.back()[i].bytes = out;
        } else {
            const bool readFollows = i + 1 < data->nmsgs && (data->msgs[i + 1].flags & I2C_M_RD);
            if (!Accept(dev, m.addr, transfers.back()[i].bytes, readFollows)) {
                errno = EREMOTEIO;
                return -1;
            }
        }
    }
    if (afterTransfer)
        afterTransfer();
    // shortBy lets a test report fewer messages done than were sent.
    return int(data->nmsgs) - shortBy;
}

}  // namespace sim

int WrappedIoctl(int fd, unsigned long request, unsigned long arg)
{
    auto bus = sim::Buses().find(fd);
    if (bus != sim::Buses().end())
        return bus->second->ioctl(request, arg);
    return __real_ioctl(fd, request, arg);
}
