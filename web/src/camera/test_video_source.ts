// Turns the back end's list of test videos into entries the web view can play. A list that
// cannot be read only hides the virtual cameras, so every failure here ends as an empty list.
import { to_app_error, type AppError } from "../bridge/app_error";
import type { NativeOperations } from "../bridge/native_facade";

export interface TestVideoEntry {
  name: string;
  url: string;
}

/** A row the back end reports, once its fields are checked. */
interface TestVideoRow {
  name: string;
  path: string;
}

function own_text(row: unknown, key: string): string | null {
  if (typeof row !== "object" || row === null) return null;
  const value: unknown = Reflect.get(row, key);
  return typeof value === "string" && value !== "" ? value : null;
}

// The name becomes part of a device id and is looked up again from it, so it must not name a path.
function checked_row(row: unknown): TestVideoRow | null {
  const name = own_text(row, "name");
  const path = own_text(row, "path");
  if (name === null || path === null || name.includes("/") || name.includes("\\")) return null;
  return { name, path };
}

export class TestVideoSource {
  constructor(
    private readonly commands: Pick<NativeOperations, "listTestVideos">,
    private readonly toUrl: (path: string) => string,
    private readonly onError: (error: AppError) => void,
  ) {}

  async list(): Promise<TestVideoEntry[]> {
    let answer: unknown;
    try {
      answer = await this.commands.listTestVideos();
    } catch (error) {
      this.onError(to_app_error(error));
      return [];
    }
    if (!Array.isArray(answer)) return [];
    const rows = answer.map(checked_row).filter((row): row is TestVideoRow => row !== null);
    rows.sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
    return rows.map((row) => ({ name: row.name, url: this.toUrl(row.path) }));
  }
}
