// Fixture of tools/check_eh_split.py: a throw and its catch, with middle()
// (middle.cpp) between them.
struct failure {
    int code;
};

int leaf(int v)
{
    if (v)
        throw failure{v};
    return 0;
}

int middle(int v);

int top(int v)
{
    try {
        return middle(v);
    } catch (const failure &f) {
        return -f.code;
    }
}
