// Platform itself may include the libraries.
#include <pulse/simple.h>
