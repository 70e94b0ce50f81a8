"""What the TCP services of the emulator share: the listening socket, the accept loop, and a
service whose connections each get a reading thread and a transcript.

The module has no NAME, so the emulator does not take it for a protocol of its own.
"""

import socket
import threading


def listen(host, port, backlog, timeout, rcvbuf=None):
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    if rcvbuf:
        # Set before listening so accepted connections start with it.
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
    listener.bind((host, port))
    listener.listen(backlog)
    listener.settimeout(timeout)
    return listener


def accept_loop(listener, running, accepted, nodelay=False):
    """Hands every connection to accepted(sock, peer) while running() holds; ends with the listener."""
    while running():
        try:
            sock, peer = listener.accept()
        except socket.timeout:
            continue
        except OSError:
            return
        if nodelay:
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        accepted(sock, peer)


class TcpService:
    """A listening port of one protocol. Subclasses set their own state before calling
    __init__ (it starts accepting) and implement serve(sock, session), which returns once the
    peer has gone; opened(sock, conn) may give serve something other than the transcript."""

    def __init__(self, ctx, name, port, nodelay=False, rcvbuf=None):
        self.ctx = ctx
        self.name = name
        self.nodelay = nodelay
        self.lock = threading.Lock()
        self.clients = []  # (socket, Connection)
        self.accepted = 0
        self.port, self.rcvbuf = port, rcvbuf
        self.accepting = True
        self.listener = listen(ctx.bind_host, port, 4, 0.2, rcvbuf)
        self.port = self.listener.getsockname()[1]  # port 0 asks for any free one
        self._stop = False
        self.thread = threading.Thread(target=self._accept, name="%s-accept" % name, daemon=True)
        self.thread.start()

    def set_accepting(self, accept):
        """False closes the listening socket, so that connects are refused as by a receiver whose
        service has gone (open connections stay); True listens on the same port again."""
        if accept == self.accepting:
            return
        if accept:
            self.listener = listen(self.ctx.bind_host, self.port, 4, 0.2, self.rcvbuf)
            self.thread = threading.Thread(target=self._accept, name="%s-accept" % self.name, daemon=True)
            self.thread.start()
        else:
            self.listener.close()
            self.thread.join(2)
        self.accepting = accept
        self.ctx.changed()

    def opened(self, sock, conn):
        """Called under the lock for every new connection; the result goes to serve."""
        return conn

    def serve(self, sock, session):
        raise NotImplementedError

    def _accept(self):
        accept_loop(self.listener, lambda: not self._stop, self._accepted, self.nodelay)

    def _accepted(self, sock, peer):
        conn = self.ctx.recorder.open_connection(self.name, peer)
        with self.lock:
            session = self.opened(sock, conn)
            self.clients.append((sock, conn))
            self.accepted += 1
        threading.Thread(target=self._run, args=(sock, conn, session), daemon=True).start()
        self.ctx.changed()

    def _run(self, sock, conn, session):
        self.serve(sock, session)
        with self.lock:
            self.clients = [c for c in self.clients if c[0] is not sock]
        conn.close("closed by peer")
        try:
            sock.close()
        except OSError:
            pass
        self.ctx.changed()

    def shut_down_clients(self):
        """Closes every connection from the receiver's side; the count of those closed."""
        with self.lock:
            clients = list(self.clients)
        for sock, _ in clients:
            try:
                sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
        return len(clients)

    def stop(self):
        self._stop = True
        self.listener.close()
        with self.lock:
            clients = list(self.clients)
        for sock, _ in clients:
            try:
                sock.close()
            except OSError:
                pass
        self.thread.join(2)
