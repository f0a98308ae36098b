// Fixture of tools/check_eh_split.py: the frame between the throw and the
// catch of throw_catch.cpp, with a string to clean up on the way out.
#include <string>

int leaf(int v);

int middle(int v)
{
    std::string s(40, 'x');
    return leaf(v) + int(s.size());
}
