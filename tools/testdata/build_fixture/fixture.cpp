// A record whose layout holds on the 64-bit target only, as a record with a
// static_assert on its size that the 32-bit build breaks.
struct Record {
  void* handle;
  void* context;
};
static_assert(sizeof(Record) == 16, "zv-fixture: Record is 16 bytes");

int main() { return 0; }
