// A stand-in for a running program that tests can find by its image name:
// it only waits, and ends by itself after two minutes in case a test leaves it.
#include <windows.h>

int main()
{
    Sleep(120000);
    return 0;
}
