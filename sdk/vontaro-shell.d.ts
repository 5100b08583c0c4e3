// The page interface of the Vontaro desktop shell: the globals it sets, the page
// commands it answers and the event it raises, as a page of the application sees
// them. Declarations only: everything here is provided by the shell at run time.
// The reference, with the conditions of every error text, is
// docs/page-interface.md; tests/e2e/scenarios/contract.py checks the commands,
// arguments and error texts below against the real shell.
//
// Use: add this file to the program's TypeScript sources (tsconfig "include" or
// "files"), or reference it from a JavaScript file checked with // @ts-check:
//   /// <reference path="vontaro-shell.d.ts" />

declare namespace VontaroShell {
  /** A JSON array of whole numbers from 0 to 255 (a `Uint8Array` spread into an array). */
  type ByteArray = number[];

  /** Commands that take no arguments ignore whatever object they are given. */
  type NoArgs = Record<string, unknown>;

  /** The reply of `check_and_install_update`, with its keys in this order. */
  interface UpdateStatus {
    status: "no_update" | "installed";
    /** The running shell's version, for example "1.0.8". */
    current_version: string;
    /** The version the update service offered; null with "no_update". */
    version: string | null;
    /** Bytes received in the download; 0 with "no_update". */
    downloaded_bytes: number;
    /** The download's announced length (Content-Length); null when there was none. */
    content_length: number | null;
  }

  // ---- Error texts. A rejected call's reason is always one string. ----

  /** An argument that is missing or of the wrong type; the call did nothing. */
  type InvalidArgs<C extends string, K extends string> = `invalid args \`${K}\` for command \`${C}\`: ${string}`;

  /** The page may not call the command: not the main window, a foreign origin, or an unknown name. */
  type Refused<C extends string> = `Command ${C} not allowed by the access policy`;

  /** Failures of the call's transport, which any command can give. */
  type TransportError =
    | "the call's bytes exceed the limit of 536870912 bytes"
    | "not enough memory for the call's body"
    | "the call's body could not be read"
    | "the command ended without a reply"
    | "the page call failed";

  /**
   * Further transport failures of a call whose `bytes` travel ahead of it (1024 elements and more).
   * The budget of 536870912 bytes is one for the whole shell: the arrays under way in all its pages
   * and windows together, with this one; the number is what the others hold.
   */
  type BytesTransportError =
    | "too many calls with bytes at once"
    | `the calls with bytes under way already hold ${number} of 536870912 bytes`
    | "not enough memory for the call's bytes"
    | "the call's bytes did not arrive";

  type OpenExternalUrlError =
    | InvalidArgs<"open_external_url", "url">
    | `无效外链地址：${string}`
    | `当前不允许打开 ${string} 协议链接`
    | `打开系统浏览器失败：${string}`;

  type RetryStartUrlError =
    | `无效应用入口地址：invalid url: ${string}`
    | "网络连接不可用"
    | `重新加载失败：${string}`;

  type SaveDownloadBytesError =
    | InvalidArgs<"save_download_bytes", "bytes" | "filename">
    | "无法定位下载目录：unknown path"
    | `创建下载目录失败：${string}`
    | `写入下载文件失败：${string}`
    | BytesTransportError;

  type ShowWebContextMenuError =
    | InvalidArgs<"show_web_context_menu", "editable">
    | `弹出右键菜单失败：${string}`;

  type CheckAndInstallUpdateError =
    | `初始化自动更新失败：${string}`
    | `检查自动更新失败：${string}`
    | `下载或安装自动更新失败：${string}`;

  /**
   * The page commands: what each takes, what its promise resolves with, and the
   * texts it rejects with (besides `Refused<name>` and `TransportError`).
   */
  interface Commands {
    check_and_install_update: { args: NoArgs; reply: UpdateStatus; error: CheckAndInstallUpdateError };
    open_external_url: { args: { url: string }; reply: null; error: OpenExternalUrlError };
    retry_start_url: { args: NoArgs; reply: null; error: RetryStartUrlError };
    save_download_bytes: {
      args: { bytes: ByteArray; filename?: string | null };
      reply: string;
      error: SaveDownloadBytesError;
    };
    show_web_context_menu: { args: { editable: boolean }; reply: null; error: ShowWebContextMenuError };
  }

  type CommandName = keyof Commands;
  type ArgsOf<C extends CommandName> = Commands[C]["args"];
  type ReplyOf<C extends CommandName> = Commands[C]["reply"];
  /** Every text a call of the command can reject with. */
  type ErrorOf<C extends CommandName> = Commands[C]["error"] | Refused<C> | TransportError;

  interface Core {
    /**
     * Checks the update service; installs a newer signed release and restarts the shell. One check runs
     * at a time: a call made while one runs gets that check's reply.
     */
    invoke(command: "check_and_install_update", args?: NoArgs): Promise<UpdateStatus>;
    /** Opens an http, https, mailto or tel address with the system's default handler. */
    invoke(command: "open_external_url", args: { url: string }): Promise<null>;
    /** Loads the start address again when it can be reached (the offline page's retry). */
    invoke(command: "retry_start_url", args?: NoArgs): Promise<null>;
    /** Writes the bytes as a new file in the Downloads folder; resolves with its full path. */
    invoke(command: "save_download_bytes", args: { bytes: ByteArray; filename?: string | null }): Promise<string>;
    /** Pops the shell's right-click menu up at the pointer. */
    invoke(command: "show_web_context_menu", args: { editable: boolean }): Promise<null>;
    /** The same, for code that passes the command's name on. */
    invoke<C extends CommandName>(command: C, args: ArgsOf<C>): Promise<ReplyOf<C>>;
  }

  /** `window.__KWB_NATIVE__`: present in every document of the shell's windows, frames included. */
  interface Native {
    readonly core: Core;
  }

  /** `window.KWB_APP_SHELL_BRIDGE`: set in top-level documents of the main window on the application's origins. */
  interface Bridge {
    /** The shell's toolkit layer: "kwbkit". */
    platform: string;
    /** The operating system: "linux" or "windows". */
    nativePlatform: "linux" | "windows";
    appVersion: string;
    appBuild: string;
    appChannel: string;
    isNativeShell: true;
    capabilities: {
      openExternalUrl: true;
      downloadFile: true;
      deepLink: true;
      nativeUpdater: true;
      nativeContextMenu: true;
      /** Fields the page set before the shell's script ran are kept. */
      [flag: string]: unknown;
    };
    /** Fields the page set before the shell's script ran are kept. */
    [field: string]: unknown;
  }

  /** The `detail` of the `kwb-native-check-update` event, raised by the menu's "检查更新". */
  interface CheckUpdateDetail {
    manual: true;
  }
}

interface Window {
  /** Absent outside the shell: test for it before calling. */
  readonly __KWB_NATIVE__?: VontaroShell.Native;
  /** The address the shell started with, `desktop_boot` included. */
  KWB_APP_SHELL_START_URL?: string;
  KWB_APP_SHELL_BRIDGE?: VontaroShell.Bridge;
  /** True once the shell's right-click listener is attached (after the load event). */
  __KWB_NATIVE_CONTEXT_MENU_ATTACHED__?: boolean;
}

interface WindowEventMap {
  "kwb-native-check-update": CustomEvent<VontaroShell.CheckUpdateDetail>;
}
