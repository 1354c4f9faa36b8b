// Entry of the crop worker script: announces itself, then answers transform requests.
import { handle_crop_worker_message } from "./crop_worker_handler";
import { CROP_WORKER_PROTOCOL_VERSION } from "./worker_protocol";

interface WorkerScope {
  postMessage(message: unknown, transfer?: Transferable[]): void;
  addEventListener(type: "message", listener: (event: MessageEvent) => void): void;
}

const scope = self as unknown as WorkerScope;

scope.addEventListener("message", (event) => {
  const reply = handle_crop_worker_message(event.data);
  if (reply === null) return;
  if (reply.type === "result") scope.postMessage(reply, [reply.pixels]);
  else scope.postMessage(reply);
});
scope.postMessage({ type: "ready", protocolVersion: CROP_WORKER_PROTOCOL_VERSION });
