"""Loopback TCP recorder: appends the bytes of the n-th accepted connection to conn-<n>.bin in
the given folder. With "greet" as the second argument it sends one line to each new connection.
Prints its port first; exits when its standard input closes."""
import os
import socket
import sys
import threading


def main():
    folder = sys.argv[1]
    greet = len(sys.argv) > 2 and sys.argv[2] == "greet"
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", 0))
    server.listen(16)
    print(server.getsockname()[1], flush=True)

    def watch_stdin():
        sys.stdin.read()
        os._exit(0)

    threading.Thread(target=watch_stdin, daemon=True).start()

    def handle(conn, index):
        path = os.path.join(folder, "conn-%d.bin" % index)
        if greet:
            conn.sendall(b"hello\r\n\r\n")
        with open(path, "ab", buffering=0) as f:
            while True:
                data = conn.recv(65536)
                if not data:
                    break
                f.write(data)
        conn.close()

    index = 0
    while True:
        conn, _ = server.accept()
        open(os.path.join(folder, "conn-%d.bin" % index), "ab").close()
        threading.Thread(target=handle, args=(conn, index), daemon=True).start()
        index += 1


if __name__ == "__main__":
    main()
