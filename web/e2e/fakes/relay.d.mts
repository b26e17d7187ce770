export interface FakeRelay {
  url: string;
  requests: { method: string; path: string; relay: string; body: string }[];
  switches: { failNth: number; status: number; tooManyFrom: number; pageSize: number };
  shoots: Map<string, { seq: number; items: Map<string, { seq: number; data?: string; del?: boolean }>; pos: Map<string, { data: string; at: string }> }>;
  deleteItem(relayId: string, id: string): void;
  putRaw(relayId: string, id: string, data: string): void;
  close(): Promise<void>;
}
export function startRelay(options?: { pageSize?: number; latencyMs?: number }): Promise<FakeRelay>;
