#include "VeltrixMixer.h"
