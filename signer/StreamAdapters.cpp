/*
 * Implements two OpenSSL BIO types, one over C++ streams and one over a byte vector. The
 * new...Adapter functions create a BIO from a method table made once. Its create callback attaches
 * an empty record, then a control code stores the stream or vector pointer there and marks the BIO
 * as initialised. Reads, writes and line reads all work through that record. It holds bare
 * pointers, so the stream or vector must outlive the use of the BIO.
 */
#include "signer/StreamAdapters.h"

#include <algorithm>
#include <cstring>

namespace quori::signer {

namespace {

// Source/sink class with a number of our own.
constexpr int kAdapterType = 0x32 | BIO_TYPE_SOURCE_SINK;

// Either pointer may stay null; reading or writing in that direction then returns -1.
struct StreamRecord {
  std::istream* input = nullptr;
  std::ostream* output = nullptr;
};

struct VectorRecord {
  Bytes* vector = nullptr;
  // An index, not an iterator, because a write may reallocate the vector between two reads.
  std::size_t readPosition = 0;  // reads consume the vector from its start
};

template <typename Record>
Record* recordOf(BIO* bio) {
  // The cast is unchecked: Record must be the type that the BIO's create callback allocated.
  return static_cast<Record*>(BIO_get_data(bio));
}

// The record a BIO of either kind keeps; the BIO starts uninitialised until
// it is pointed at its stream(s) or vector.
template <typename Record>
int createRecord(BIO* bio) {
  // OpenSSL refuses reads and writes on a BIO whose init flag is 0, so none reaches a record
  // without its target.
  BIO_set_init(bio, 0);
  BIO_set_data(bio, new Record);  // deleted by destroyRecord when the BIO is freed
  return 1;
}

template <typename Record>
int destroyRecord(BIO* bio) {
  if (bio == nullptr) return 0;
  // Frees the record alone; the stream or vector it points to belongs to the caller.
  delete recordOf<Record>(bio);
  BIO_set_data(bio, nullptr);
  BIO_set_init(bio, 0);
  return 1;
}

// BIO_puts: the text without its terminator, through the kind's write.
template <int (*Write)(BIO*, const char*, int)>
int putText(BIO* bio, const char* text) {
  if (text == nullptr) return -1;
  return Write(bio, text, static_cast<int>(std::strlen(text)));
}

// BIO_gets contract: one line at most (up to and including its line feed),
// at most size - 1 bytes, always terminated; the count excludes the terminator.
template <typename NextByte>
int getLine(char* buffer, int size, NextByte next) {
  if (buffer == nullptr || size <= 0) return -1;
  int count = 0;
  int c = 0;
  // The room check comes first so that no byte is taken that cannot be stored. With "ab\ncd", size
  // 4 gives "ab\n" and 3; size 3 gives "ab" and 2, and the line feed is left for the next call. At
  // the end of the data the result is an empty text and 0.
  while (count < size - 1 && (c = next()) >= 0) {
    buffer[count++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  buffer[count] = '\0';
  return count;
}

// --- std_stream_adapter ---

int streamWrite(BIO* bio, const char* data, int length) {
  auto* record = recordOf<StreamRecord>(bio);
  if (data == nullptr || length < 0 || record == nullptr || record->output == nullptr) return -1;
  record->output->write(data, length);
  // The outcome is all or nothing: the full length is returned, or -1, never a partial count.
  if (record->output->fail() || record->output->bad()) return -1;
  return length;
}

int streamRead(BIO* bio, char* buffer, int length) {
  auto* record = recordOf<StreamRecord>(bio);
  if (buffer == nullptr || length < 0 || record == nullptr || record->input == nullptr) return -1;
  record->input->read(buffer, length);
  // A short read sets the stream's fail bit, yet its bytes count. With 10 bytes left and 16 asked
  // for, this gives 10, and the next read gives 0.
  return static_cast<int>(record->input->gcount());
}

int streamGets(BIO* bio, char* buffer, int size) {
  auto* record = recordOf<StreamRecord>(bio);
  if (record == nullptr || record->input == nullptr) return -1;
  std::istream& input = *record->input;
  return getLine(buffer, size, [&input]() -> int {
    const auto c = input.get();
    // The stream state decides about the end, not the value, so a byte 0xFF arrives as 255 and is
    // not taken for the end mark.
    return input ? static_cast<unsigned char>(c) : -1;
  });
}

long streamCtrl(BIO* bio, int code, long, void* pointer) {
  auto* record = recordOf<StreamRecord>(bio);
  if (record == nullptr) return 0;
  switch (code) {
    case kStreamAdapterSetInput:
      record->input = static_cast<std::istream*>(pointer);
      // One of the two streams is enough to make the BIO usable.
      BIO_set_init(bio, 1);
      return 1;
    case kStreamAdapterSetOutput:
      record->output = static_cast<std::ostream*>(pointer);
      BIO_set_init(bio, 1);
      return 1;
    case BIO_CTRL_FLUSH:
      // With no output there is nothing to flush, which counts as success so that a read-only BIO
      // does not fail.
      if (record->output == nullptr) return 1;
      record->output->flush();
      return record->output->fail() ? 0 : 1;
    default:
      return 0;
  }
}

// --- std_vector_stream_adapter ---

int vectorWrite(BIO* bio, const char* data, int length) {
  auto* record = recordOf<VectorRecord>(bio);
  if (data == nullptr || length < 0 || record == nullptr || record->vector == nullptr) return -1;
  // Writing appends and leaves the read position alone, so bytes written now can be read later
  // through the same BIO.
  record->vector->insert(record->vector->end(), data, data + length);
  return length;
}

int vectorRead(BIO* bio, char* buffer, int length) {
  auto* record = recordOf<VectorRecord>(bio);
  if (buffer == nullptr || length < 0 || record == nullptr || record->vector == nullptr) return -1;
  const Bytes& vector = *record->vector;
  // With 10 bytes in the vector and the position at 8, 2 are available; a request for 16 gets
  // those 2, and the next one gets 0.
  const std::size_t available = vector.size() - std::min(record->readPosition, vector.size());
  const std::size_t count = std::min(static_cast<std::size_t>(length), available);
  std::memcpy(buffer, vector.data() + record->readPosition, count);
  record->readPosition += count;
  return static_cast<int>(count);
}

int vectorGets(BIO* bio, char* buffer, int size) {
  auto* record = recordOf<VectorRecord>(bio);
  if (record == nullptr || record->vector == nullptr) return -1;
  // Uses the same position as vectorRead, so line reads and block reads can be mixed without
  // losing or repeating bytes.
  return getLine(buffer, size, [record]() -> int {
    if (record->readPosition >= record->vector->size()) return -1;
    return (*record->vector)[record->readPosition++];
  });
}

long vectorCtrl(BIO* bio, int code, long, void* pointer) {
  auto* record = recordOf<VectorRecord>(bio);
  if (record == nullptr) return 0;
  switch (code) {
    case kVectorAdapterSetVector:
      record->vector = static_cast<Bytes*>(pointer);
      // Pointing the BIO at a vector, even the same one again, restarts reading at its first byte.
      record->readPosition = 0;
      BIO_set_init(bio, 1);
      return 1;
    case BIO_CTRL_FLUSH:
      // Writes go straight into the vector, so there is nothing to flush.
      return 1;
    default:
      return 0;
  }
}

BIO_METHOD* makeMethod(const char* name, int (*write)(BIO*, const char*, int),
                       int (*read)(BIO*, char*, int), int (*puts)(BIO*, const char*),
                       int (*gets)(BIO*, char*, int), long (*ctrl)(BIO*, int, long, void*),
                       int (*create)(BIO*), int (*destroy)(BIO*)) {
  // The table is handed out without an owner, and null comes back when it cannot be allocated.
  BIO_METHOD* method = BIO_meth_new(kAdapterType, name);
  if (method == nullptr) return nullptr;
  BIO_meth_set_write(method, write);
  BIO_meth_set_read(method, read);
  BIO_meth_set_puts(method, puts);
  BIO_meth_set_gets(method, gets);
  BIO_meth_set_ctrl(method, ctrl);
  BIO_meth_set_create(method, create);
  BIO_meth_set_destroy(method, destroy);
  return method;
}

}  // namespace

// The tables are made once and live as long as the process: BIOs may be
// freed during exit.
const BIO_METHOD* stdStreamAdapterMethod() {
  // The local static is initialised by the first call, even with several threads, and later calls
  // share the same table.
  static const BIO_METHOD* const method =
      makeMethod("std_stream_adapter", streamWrite, streamRead, putText<streamWrite>, streamGets,
                 streamCtrl, createRecord<StreamRecord>, destroyRecord<StreamRecord>);
  return method;
}

const BIO_METHOD* stdVectorStreamAdapterMethod() {
  static const BIO_METHOD* const method =
      makeMethod("std_vector_stream_adapter", vectorWrite, vectorRead, putText<vectorWrite>,
                 vectorGets, vectorCtrl, createRecord<VectorRecord>, destroyRecord<VectorRecord>);
  return method;
}

BioPtr newStreamAdapter(std::istream* input, std::ostream* output) {
  const BIO_METHOD* method = stdStreamAdapterMethod();
  BioPtr bio(method != nullptr ? BIO_new(method) : nullptr);
  if (!bio) return bio;
  // Null streams are not sent on, because the control code would mark the BIO as initialised. With
  // both null it stays unusable.
  if (input != nullptr) BIO_ctrl(bio.get(), kStreamAdapterSetInput, 0, input);
  if (output != nullptr) BIO_ctrl(bio.get(), kStreamAdapterSetOutput, 0, output);
  return bio;
}

BioPtr newVectorAdapter(Bytes* vector) {
  const BIO_METHOD* method = stdVectorStreamAdapterMethod();
  BioPtr bio(method != nullptr ? BIO_new(method) : nullptr);
  // With a null vector the BIO is returned, but OpenSSL refuses to read or write it until the
  // control code gives it one.
  if (bio && vector != nullptr) BIO_ctrl(bio.get(), kVectorAdapterSetVector, 0, vector);
  return bio;
}

}  // namespace quori::signer
