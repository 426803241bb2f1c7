#include "standin/Terminal.h"

#include <cstdio>

#include "standin/FrameSplitter.h"

namespace px340::standin {

namespace {

char Ean13CheckDigit(const std::string& twelveDigits) {
    int sum = 0;
    for (std::size_t i = 0; i < twelveDigits.size(); ++i) {
        sum += (twelveDigits[i] - '0') * (i % 2 == 0 ? 1 : 3);
    }
    return static_cast<char>('0' + (10 - sum % 10) % 10);
}

std::string Frame(char letter, const std::string& body) {
    return std::string(1, kStx) + letter + body + kCr;
}

std::string FirstFieldOf(const std::string& line) {
    return line.substr(0, line.find(','));
}

std::string RestAfterFirstField(const std::string& line) {
    const std::size_t comma = line.find(',');
    return comma == std::string::npos ? std::string() : line.substr(comma);
}

// Bytes that start, end or split a reply. A flip that made one would break the frame, which the
// utility sees; the flip is to be an error that only the record's content shows.
bool ShapesTheFrame(unsigned char byte) {
    return byte == kStx || byte == kCr || byte == '\n' || byte == ',' || byte == '\0';
}

// The lowest bit whose flip leaves the frame's form as it was: bit 0 where it can, so a digit
// stays a digit.
char WithOneBitFlipped(char byte) {
    const auto original = static_cast<unsigned char>(byte);
    for (unsigned bit = 1; bit <= 0x80; bit <<= 1) {
        const auto flipped = static_cast<unsigned char>(original ^ bit);
        if (!ShapesTheFrame(flipped)) return static_cast<char>(flipped);
    }
    // Eight different neighbours cannot all be among five bytes.
    return byte;
}

// Flips a bit of the record's last byte, which `reply` has just before its CR; false when the
// record's last field is empty and has no byte to flip.
bool FlipInLastField(std::string& reply, std::size_t recordStart) {
    const std::size_t last = reply.size() - 2;
    if (last < recordStart || reply[last] == ',') return false;
    reply[last] = WithOneBitFlipped(reply[last]);
    return true;
}

}  // namespace

std::string GeneratedFirstField(int id, std::uint32_t sequence) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "2%03d%08u", id % 1000,
                  static_cast<unsigned>(sequence % 100000000u));
    std::string field = digits;
    return field + Ean13CheckDigit(field);
}

Terminal::Terminal(int id) : id_(id) {}

std::optional<std::string> Terminal::Answer(const Command& command, Millis now) {
    if (command.kind == CommandKind::Select) return AnswerSelect(command);
    if (!selected_) return std::nullopt;
    switch (command.kind) {
        case CommandKind::Count:
            return AnswerCount();
        case CommandKind::Record:
            return AnswerRecord(command);
        case CommandKind::Erase:
            if (!behaviour_.refuseErase) Erase();
            return Frame('E', std::string(1, kAck));
        case CommandKind::SetClock:
            return AnswerSetClock(command, now);
        default:
            return std::nullopt;
    }
}

std::optional<std::string> Terminal::AnswerSelect(const Command& command) {
    selected_ = command.number == static_cast<std::uint32_t>(id_);
    if (!selected_) return std::nullopt;
    return Frame('D', command.digits);
}

std::string Terminal::AnswerCount() const {
    char digits[8];
    std::snprintf(digits, sizeof digits, "%04X", static_cast<unsigned>(records_.size()));
    return Frame('N', digits);
}

std::string Terminal::AnswerRecord(const Command& command) {
    if (command.number >= records_.size()) return Frame('G', command.digits + '?');
    const std::string head = command.digits + NextStatusByte();
    std::string reply = Frame('G', head + records_[command.number]);
    // Flipped before the line delays the reply, cuts it into pieces and logs it, so that the
    // pieces and the journal carry what the utility reads; a withheld reply reaches nobody, so
    // its flip waits for the next.
    if (flipsPending_ > 0 && !behaviour_.silent && FlipInLastField(reply, 2 + head.size())) {
        --flipsPending_;
    }
    return reply;
}

char Terminal::NextStatusByte() {
    if (!behaviour_.changingStatusByte) return kRecordSeparator;
    // Capitals only: none of them is a byte the frame's form is made of.
    statusByte_ = statusByte_ == 'Z' ? 'A' : static_cast<char>(statusByte_ + 1);
    return statusByte_;
}

std::string Terminal::AnswerSetClock(const Command& command, Millis now) {
    if (!IsRealTime(command.time)) return Frame('S', std::string(1, kNak));
    clock_.Set(command.time, now);
    return Frame('S', std::string(1, kAck));
}

bool Terminal::NextReplyFaulty() {
    if (behaviour_.faultPercent >= 100) return true;
    return static_cast<int>(faultDice_() % 100) < behaviour_.faultPercent;
}

bool Terminal::StoreRecord(std::string line) {
    if (records_.size() >= kMaxRecords) return false;
    records_.push_back(ApplyShape(std::move(line)));
    if (listener_) listener_(*this, records_.size() - 1, records_.back());
    return true;
}

std::string Terminal::ApplyShape(std::string line) {
    const RecordShape shape = nextShape_;
    nextShape_ = RecordShape::Plain;
    if (shape == RecordShape::NoComma) {
        // The fields stay readable in the stand-in's output; only the separator goes.
        for (char& c : line) {
            if (c == ',') c = ';';
        }
    } else if (shape == RecordShape::LongFirstField) {
        std::string first = FirstFieldOf(line);
        first.resize(kLongFirstFieldLength, '0');
        const std::string rest = RestAfterFirstField(line);
        line = first + (rest.empty() ? ",1" : rest);
    }
    return line;
}

bool Terminal::StoreScan(const std::string& firstField, Millis now) {
    return StoreRecord(firstField + ',' + FormatStamp(ClockAt(now)) + ",1");
}

bool Terminal::StoreGenerated(Millis now) {
    if (records_.size() >= kMaxRecords) return false;
    ++sequence_;
    const int quantity = static_cast<int>(sequence_ % 5) + 1;
    return StoreRecord(GeneratedFirstField(id_, sequence_) + ',' + FormatStamp(ClockAt(now)) + ',' +
                       std::to_string(quantity));
}

void Terminal::StoreBurst(std::size_t count, Millis now) {
    for (std::size_t i = 0; i < count && StoreGenerated(now); ++i) {
    }
}

void Terminal::StartGenerator(Millis period, Millis now, std::size_t batch) {
    generatorPeriod_ = period;
    nextGeneratorStore_ = now + period;
    generatorBatch_ = batch;
}

std::optional<Millis> Terminal::NextGeneratorStore() const {
    if (generatorPeriod_ <= Millis{0}) return std::nullopt;
    return nextGeneratorStore_;
}

void Terminal::Advance(Millis now) {
    if (generatorPeriod_ <= Millis{0}) return;
    while (nextGeneratorStore_ <= now) {
        // Each record carries the time it was due, so a late Advance stamps what a scan would.
        StoreBurst(generatorBatch_, nextGeneratorStore_);
        nextGeneratorStore_ += generatorPeriod_;
    }
}

}  // namespace px340::standin
