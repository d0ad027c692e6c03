#!/usr/bin/env python3
"""A push server made with Debian's websockets package, for the client test:
serves wss on 127.0.0.1 with the given certificate, expects the path
/ws/<user>/<token>, answers SUBSCRIBE with a subscription and one event, and
the first PING with a PONG (later PINGs get none, so the client gives up with
a close). Prints one line per happening: PORT, PATH, MESSAGE, CLOSE."""
import argparse
import asyncio
import json
import ssl
import sys
import uuid

import websockets


def say(*words):
    print(*words, flush=True)


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--path", required=True)
    args = parser.parse_args()

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    done = asyncio.get_running_loop().create_future()

    async def handler(websocket, path=None):
        path = websocket.path
        say("PATH", path)
        if path != args.path:
            await websocket.close(1008, "unknown path")
            return
        pongs = 0
        try:
            async for message in websocket:
                say("MESSAGE", message)
                data = json.loads(message)
                if "SUBSCRIBE" in data:
                    await websocket.send(json.dumps(
                        {"SUBSCRIBE": {"PATH": "ALL", "LAST_UUID": str(uuid.uuid4())}}))
                    await websocket.send(json.dumps({"EVENT": {
                        "T": "META", "ST": "ACCOUNT_UNLOCKED", "TS": "1700000000000",
                        "U": "testuser", "A": "Web", "uuid": str(uuid.uuid4()), "D": {}}}))
                elif "PING" in data and pongs == 0:
                    pongs += 1
                    await websocket.send('{"PONG":"ok"}')
        except websockets.ConnectionClosed:
            pass
        say("CLOSE", websocket.close_code)
        if not done.done():
            done.set_result(None)

    async with websockets.serve(handler, "127.0.0.1", 0, ssl=context) as server:
        say("PORT", server.sockets[0].getsockname()[1])
        try:
            await asyncio.wait_for(done, timeout=60)
        except asyncio.TimeoutError:
            say("TIMEOUT")
            sys.exit(1)


asyncio.run(main())
