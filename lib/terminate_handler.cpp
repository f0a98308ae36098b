// What std::terminate does in the programs of the package: it ends the
// process with abort(), as the run time's default handler does after it has
// written the exception's type to the standard error output. A window
// program has no such output, and the default handler's demangler (with its
// tables some 50 KB of every program) would print nowhere. The programs link
// this object directly (zv_terminate), so it stands in for the run time's.
#include <cstdlib>

namespace __gnu_cxx {

void __verbose_terminate_handler()
{
    std::abort();
}

} // namespace __gnu_cxx
