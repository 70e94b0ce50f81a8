"""One module per protocol. Every module here that defines NAME and start(ctx) is
loaded by the core; see receiver_emulator.core for the interface."""
