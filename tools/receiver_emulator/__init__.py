"""A stand-in meeting-room receiver for tests and the demo.

Run as ``python3 -m receiver_emulator`` with ``tools`` on PYTHONPATH. Each protocol
lives in its own module under ``receiver_emulator.protocols``; see core.py for the
interface a protocol module offers and the context it receives.
"""
