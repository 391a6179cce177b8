// The Kubernetes example, checked against the Kubernetes API schemas (the
// kubernetes-models validators) and for the ties between its objects that a
// schema cannot see. No cluster is needed.
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';

import { parseAllDocuments } from 'yaml';

const here = path.dirname(fileURLToPath(import.meta.url));
const manifests = path.resolve(here, '..', '..', 'deploy', 'kubernetes');

// Every object of every manifest there.
function load() {
  return readdirSync(manifests)
    .filter((f) => f.endsWith('.yaml'))
    .flatMap((f) => {
      const docs = parseAllDocuments(readFileSync(path.join(manifests, f), 'utf8'));
      for (const d of docs) assert.deepEqual(d.errors, [], `${f} parses`);
      return docs.map((d) => d.toJS());
    });
}

// The validator module of an apiVersion: "v1" is the core group.
async function modelOf({ apiVersion, kind }) {
  const models = await import(`kubernetes-models/${apiVersion}`);
  assert.ok(models[kind], `${apiVersion} has a kind ${kind}`);
  return models[kind];
}

const objects = load();
const one = (kind, name) => {
  const found = objects.filter((o) => o.kind === kind && (!name || o.metadata.name === name));
  assert.equal(found.length, 1, `one ${kind} ${name ?? ''}`);
  return found[0];
};

describe('deploy/kubernetes', () => {
  it('every object is valid against its API schema', async () => {
    assert.deepEqual(
      objects.map((o) => o.kind).sort(),
      ['ConfigMap', 'Deployment', 'Secret', 'Secret', 'Service'],
    );
    for (const o of objects) {
      const Model = await modelOf(o);
      assert.doesNotThrow(() => new Model(o).validate(), `${o.kind} ${o.metadata.name}`);
    }
  });

  it('the validator does catch a wrong field type', async () => {
    const deployment = structuredClone(one('Deployment'));
    deployment.spec.replicas = 'three';
    const Model = await modelOf(deployment);
    assert.throws(() => new Model(deployment).validate(), /replicas/);
  });

  describe('the Deployment', () => {
    const deployment = one('Deployment');
    const pod = deployment.spec.template.spec;
    const [container] = pod.containers;

    it('runs three replicas that its selector owns', () => {
      assert.equal(deployment.spec.replicas, 3);
      for (const [k, v] of Object.entries(deployment.spec.selector.matchLabels)) {
        assert.equal(deployment.spec.template.metadata.labels[k], v, k);
      }
    });

    it('probes /healthz on the port the server listens on, with the scheme it serves', () => {
      const [, port] = container.args[container.args.indexOf('--http') + 1].split(':');
      const named = container.ports.find((p) => p.containerPort === Number(port));
      assert.ok(named, `a container port ${port}`);
      const tls = container.args.includes('--tls-cert');
      assert.ok(tls || container.args.includes('--allow-plain-http'), 'TLS off loopback');
      for (const probe of ['readinessProbe', 'livenessProbe']) {
        const { httpGet } = container[probe];
        assert.equal(httpGet.path, '/healthz', probe);
        assert.ok([named.name, named.containerPort].includes(httpGet.port), probe);
        assert.equal(httpGet.scheme, tls ? 'HTTPS' : 'HTTP', probe);
      }
    });

    it('takes the password and the tokens from the Secret, never inline', () => {
      const secret = one('Secret', 'deskrelay');
      const pass = container.env.find((e) => e.name === 'QUALITOR_PASS');
      assert.equal(pass.value, undefined, 'no password in the Deployment');
      assert.equal(pass.valueFrom.secretKeyRef.name, secret.metadata.name);
      assert.ok(pass.valueFrom.secretKeyRef.key in secret.stringData);

      // Mounted as a single file: in a Secret volume's directory each key is
      // a symbolic link, which the server does not open.
      const tokensFile = container.env.find((e) => e.name === 'DESKRELAY_HTTP_TOKENS_FILE').value;
      const mount = container.volumeMounts.find((m) => m.mountPath === tokensFile);
      assert.ok(mount?.subPath, `${tokensFile} is one file of a volume`);
      const volume = pod.volumes.find((v) => v.name === mount.name);
      assert.equal(volume.secret.secretName, secret.metadata.name);
      const item = volume.secret.items.find((i) => i.path === mount.subPath);
      assert.ok(item && item.key in secret.stringData, 'the tokens file is a key of the Secret');
      // The server refuses a tokens file that others may read, and reads a
      // group-readable one only when the group is its own: the volume's
      // files belong to fsGroup, the process runs as runAsGroup.
      assert.equal(volume.secret.defaultMode & 0o007, 0, 'not readable by others');
      const { fsGroup, runAsGroup } = pod.securityContext;
      if (volume.secret.defaultMode & 0o070) assert.equal(fsGroup, runAsGroup, 'the file’s group is the server’s');

      // The help desk's settings come from the ConfigMap the pod names.
      const config = one('ConfigMap');
      assert.equal(container.envFrom[0].configMapRef.name, config.metadata.name);
      for (const key of ['QUALITOR_URL', 'QUALITOR_USER']) assert.ok(key in config.data, key);
      assert.ok(!('QUALITOR_PASS' in config.data));
    });

    it('ships no credential of its own', () => {
      for (const secret of objects.filter((o) => o.kind === 'Secret')) {
        for (const [key, value] of Object.entries(secret.stringData ?? {})) {
          assert.equal(value, '', `${secret.metadata.name}/${key} is left for the operator`);
        }
        assert.equal(secret.data, undefined);
      }
    });

    it('the TLS files exist where --tls-cert and --tls-key point', () => {
      const tlsSecret = one('Secret', 'deskrelay-tls');
      for (const flag of ['--tls-cert', '--tls-key']) {
        const file = container.args[container.args.indexOf(flag) + 1];
        const mount = container.volumeMounts.find((m) => path.dirname(file) === m.mountPath);
        assert.ok(mount, `${flag} ${file} is mounted`);
        const volume = pod.volumes.find((v) => v.name === mount.name);
        assert.equal(volume.secret.secretName, tlsSecret.metadata.name);
        assert.ok(path.basename(file) in tlsSecret.stringData, file);
      }
    });
  });

  it('the Service selects the pods and reaches their port', () => {
    const service = one('Service');
    const deployment = one('Deployment');
    const labels = deployment.spec.template.metadata.labels;
    for (const [k, v] of Object.entries(service.spec.selector)) assert.equal(labels[k], v, k);
    const ports = deployment.spec.template.spec.containers[0].ports;
    for (const p of service.spec.ports) {
      assert.ok(ports.some((c) => [c.name, c.containerPort].includes(p.targetPort)), p.name);
    }
  });
});
