import sys

from receiver_emulator.core import main

sys.exit(main())
