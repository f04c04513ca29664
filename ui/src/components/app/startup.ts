// The interface's start-up sequence: every step runs on its own and a failure of one is only
// logged, so that nothing here can keep the window from reaching a screen.
import { commands } from "../../bindings";
import { buildAppMenu } from "../../actions/app-menu";
import { applyStartLanguage } from "../../lib/language";
import { log } from "../../lib/log";
import { registerInterfaceCommands } from "../../actions/interface-commands";
import { cleanupOldRecoveryFiles } from "../../lib/recovery";
import { shell } from "../../lib/shell";
import { useAuthStore } from "../../stores/auth-store";
import { useDeployStore } from "../../stores/deploy-store";
import { useProjectStore } from "../../stores/project-store";
import { useSetupStore } from "../../stores/setup-store";
import { registerDeepLinkListeners } from "../auth/deep-links";
import { chooseScreen } from "./screen-flow";

export const UPDATE_CHECK_DELAY_MS = 5000;

type StartupHooks = { onSetupStatus?: (complete: boolean) => void };

async function checkSetup(onSetupStatus: (complete: boolean) => void): Promise<void> {
  let complete = false;
  try {
    const result = await commands.checkSetup();
    complete = result.status === "ok" && result.data === true;
  } catch (e) {
    log.warn("Setup check failed", { error: e });
  }
  onSetupStatus(complete);
  if (!complete) return;
  try {
    const update = await commands.updateTools();
    if (update.status === "error") log.warn("Background tool update failed", { error: update.error });
  } catch (e) {
    log.warn("Background tool update failed", { error: e });
  }
}

/** The saved language, else the system's, else English. */
async function chooseStartLanguage(): Promise<void> {
  let saved: string | null = null;
  try {
    const prefs = await commands.loadPreferences();
    if (prefs.status === "ok") saved = prefs.data.language;
    else log.warn("Failed to load preferences", { error: prefs.error });
  } catch (e) {
    log.warn("Failed to load preferences", { error: e });
  }
  await applyStartLanguage(saved);
}

async function cleanupOrphans(): Promise<void> {
  try {
    const result = await commands.cleanupOrphanProjects();
    if (result.status === "error") log.warn("Failed to cleanup orphan projects", { error: result.error });
  } catch (e) {
    log.warn("Failed to cleanup orphan projects", { error: e });
  }
}

async function cleanupRecovery(): Promise<void> {
  try {
    await cleanupOldRecoveryFiles();
  } catch (e) {
    log.warn("Failed to cleanup old recovery files", { error: e });
  }
}

type UpdateInfo = { version?: unknown; rid?: unknown };

export async function checkForUpdate(): Promise<void> {
  let update: UpdateInfo | null;
  try {
    update = (await shell.checkForUpdate()) as UpdateInfo | null;
  } catch (e) {
    log.info("Update check failed", { error: e });
    return;
  }
  if (!update) return;
  const version = String(update.version ?? "");
  if (!window.confirm(`Update available: ${version}\n\nWould you like to install this update now?`)) return;
  try {
    await shell.downloadAndInstallUpdate(update.rid);
  } catch (e) {
    window.alert(
      `Update failed: There was a problem with the automatic download.\n\n${e instanceof Error ? e.message : String(e)}`,
    );
    return;
  }
  if (window.confirm("Update completed successfully!\n\nWould you like to restart the app now to use the new version?")) {
    await shell.restart().catch((e: unknown) => log.warn("Restart failed", { error: e }));
  }
}

/**
 * Starts the sequence (the setup status goes to its store unless a hook takes it); the returned
 * function undoes what outlives it (listeners, timers).
 */
export function startUp({
  onSetupStatus = useSetupStore.getState().setSetupComplete,
}: StartupHooks = {}): () => void {
  // The menu's texts are those of the language chosen first.
  void chooseStartLanguage()
    .then(buildAppMenu)
    .catch(() => {});
  void checkSetup(onSetupStatus);
  void cleanupOrphans();
  void useAuthStore.getState().loadSession();
  const stopDeepLinks = registerDeepLinkListeners((code) => void useAuthStore.getState().exchangeCode(code));
  registerInterfaceCommands();
  // Deploy jobs report through events for the page's whole life, whichever screen is shown.
  const stopDeployEvents = useDeployStore.getState().initListeners();
  const stopServerEvents = useProjectStore.getState().initListeners();
  void cleanupRecovery();
  const updateTimer = window.setTimeout(() => void checkForUpdate(), UPDATE_CHECK_DELAY_MS);
  return () => {
    stopDeepLinks();
    stopDeployEvents();
    stopServerEvents();
    window.clearTimeout(updateTimer);
  };
}

/**
 * Resolves once the answers that choose the first screen are in (the setup check and the session
 * load) and `also` have settled, or after `ms` whatever they are.
 */
export function firstScreenChosen(ms: number, also: Array<Promise<unknown>> = []): Promise<void> {
  const chosen = () => {
    const { loading, authState } = useAuthStore.getState();
    const { setupComplete } = useSetupStore.getState();
    return chooseScreen({ setupComplete, authLoading: loading, authState }) !== "loading";
  };
  let stop = () => {};
  const answered = new Promise<void>((resolve) => {
    const check = () => {
      if (chosen()) resolve();
    };
    const stopSetup = useSetupStore.subscribe(check);
    const stopAuth = useAuthStore.subscribe(check);
    stop = () => {
      stopSetup();
      stopAuth();
    };
    check();
  });
  let timer = 0;
  const waited = new Promise<void>((resolve) => {
    timer = window.setTimeout(resolve, ms);
  });
  const settled = Promise.all([answered, ...also.map((p) => p.catch(() => {}))]);
  return Promise.race([settled, waited]).then(() => {
    window.clearTimeout(timer);
    stop();
  });
}
