// The relay as the device reaches it: only through the host's `relay_request`,
// with the device's or the pairing's bearer token. An answer outside 2xx
// becomes a RelayError carrying the relay's own text and status.
import { invokeCommand } from "../shared/bridge";
import { isObject, nonEmpty } from "./records";

export const relayMessages = {
  requestFailed: "连接请求失败，请重试。",
} as const;

export class RelayError extends Error {
  constructor(
    message: string,
    readonly status: number,
  ) {
    super(message);
    this.name = "RelayError";
  }
}

export async function relayRequest<T = Record<string, unknown>>(
  path: string,
  token: string,
  method = "GET",
  body: unknown = null,
): Promise<T> {
  const answer = await invokeCommand<{ status?: unknown; data?: unknown }>("relay_request", { path, method, token, body });
  const status = typeof answer?.status === "number" ? answer.status : 0;
  const data = answer?.data;
  if (status >= 200 && status <= 299) return data as T;
  const text = isObject(data) && nonEmpty(data.error) ? data.error : relayMessages.requestFailed;
  throw new RelayError(text, status);
}
