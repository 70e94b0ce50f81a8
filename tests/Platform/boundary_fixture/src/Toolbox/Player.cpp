#include "Platform/Leaky.h"
#include <QDBusConnection>
#include <QString>
#  include <pulse/simple.h>
#include <sqlite3.h>
