#!/usr/bin/env python3
"""Serves a folder over HTTP/1.1 on 127.0.0.1 with a fixed delay before every
response, like a site far away (for the parallel-fetching benchmark).

    latency_server.py ROOT DELAY_MS PORT_FILE

Keep-alive connections, one asyncio loop: a delay costs no CPU, so the
server is not what limits a download. It writes its port to PORT_FILE and
on SIGTERM prints its CPU seconds and the requests served to stderr.
"""

import asyncio
import os
import resource
import signal
import sys


async def handle(reader, writer, root, delay, counter):
    try:
        while True:
            head = await reader.readuntil(b"\r\n\r\n")
            target = head.split(b" ", 2)[1].decode("latin-1").split("?", 1)[0]
            path = os.path.realpath(os.path.join(root, target.lstrip("/")))
            await asyncio.sleep(delay)
            counter[0] += 1
            if path.startswith(root) and os.path.isfile(path):
                with open(path, "rb") as f:
                    body = f.read()
                status = b"200 OK"
            else:
                body, status = b"not found", b"404 Not Found"
            writer.write(b"HTTP/1.1 " + status + b"\r\nContent-Length: " +
                         str(len(body)).encode() + b"\r\nContent-Type: text/html\r\n\r\n" + body)
            await writer.drain()
    except (asyncio.IncompleteReadError, ConnectionError, IndexError):
        pass
    finally:
        writer.close()


async def main():
    root = os.path.realpath(sys.argv[1])
    delay = int(sys.argv[2]) / 1000.0
    counter = [0]
    server = await asyncio.start_server(
        lambda r, w: handle(r, w, root, delay, counter), "127.0.0.1", 0, backlog=128)
    with open(sys.argv[3], "w") as f:
        f.write(str(server.sockets[0].getsockname()[1]))
    stop = asyncio.Event()
    asyncio.get_running_loop().add_signal_handler(signal.SIGTERM, stop.set)
    await stop.wait()
    usage = resource.getrusage(resource.RUSAGE_SELF)
    print(f"server cpu {usage.ru_utime + usage.ru_stime:.2f} s, {counter[0]} requests",
          file=sys.stderr)


if __name__ == "__main__":
    asyncio.run(main())
